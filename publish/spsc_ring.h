// SPDX-License-Identifier: MIT
//
// A bounded ring between one thread that puts and one that takes, with no
// lock and no system call on either side: the polling's hand-off to the
// publisher, which a change on every pass must not slow down.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

namespace lecport::publish {

template <typename Item> class SpscRing {
public:
    // Rounded up to a power of two.
    explicit SpscRing(std::size_t capacity)
        : mask_(roundedUp(capacity) - 1)
        , items_(std::make_unique<Item[]>(mask_ + 1))
    {}

    // The putting thread's: false where the ring is full.
    bool put(const Item& item)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - takenSeen_ > mask_) {
            takenSeen_ = head_.load(std::memory_order_acquire);
            if (tail - takenSeen_ > mask_)
                return false;
        }
        items_[tail & mask_] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The taking thread's: each item in turn, as many as there are.
    template <typename Use> std::size_t takeAll(Use use)
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        for (std::size_t at = head; at != tail; ++at)
            use(items_[at & mask_]);
        head_.store(tail, std::memory_order_release);
        return tail - head;
    }

    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    static std::size_t roundedUp(std::size_t capacity)
    {
        std::size_t size = 1;
        while (size < capacity)
            size *= 2;
        return size;
    }

    const std::size_t mask_;
    std::unique_ptr<Item[]> items_;
    // Apart, so that the two threads do not share a cache line.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    std::size_t takenSeen_ = 0; // the putter's last look at head_
};

} // namespace lecport::publish
