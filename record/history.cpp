// SPDX-License-Identifier: MIT
#include "history.h"

#include <algorithm>

namespace lecport::record {

namespace {

// The newest of them, within the bound.
template <typename Item> void keepNewest(std::deque<Item>& items, Item item, std::size_t capacity)
{
    // Both deques grow only through this function, one item at a time, so testing for equality is
    // enough to keep the bound.
    if (items.size() == capacity)
        items.pop_front();
    items.push_back(item);
}

} // namespace

History::History(std::size_t capacity)
    : capacity_(capacity)
{}

// A nested reading (a press on "lecture" during one) shows its first value
// again, within the reading it runs in.
void History::readingStarted(int port, std::chrono::nanoseconds at)
{
    nextIsFirst_ = true;
    lastPass_ = at.count();
    // Only the outermost start opens a Reading. A nested one just raises the depth, and its port
    // is not recorded.
    if (depth_++ > 0)
        return;
    running_ = true;
    keepNewest(readings_, {port, at.count(), at.count(), true}, kReadingCapacity);
    ++revision_;
}

void History::valueShown(PortValue value, std::chrono::nanoseconds at)
{
    if (!running_)
        return;
    // A byte that differed at one read and was back at the next is shown
    // again: no change.
    if (!nextIsFirst_ && count_ > 0 && (*this)[count_ - 1].value == value)
        return;
    // The port is that of the Reading last opened, so values shown during a nested reading are
    // kept under the outer one's port.
    const Entry entry{at.count(), value, static_cast<std::uint8_t>(readings_.back().port), nextIsFirst_};
    nextIsFirst_ = false;
    // While the vector grows, first_ stays 0, so the modulo by entries_.size() in operator[]
    // changes nothing.
    if (entries_.size() < capacity_) {
        entries_.push_back(entry);
        ++count_;
    } else {
        // Once full, the vector is a ring: the oldest slot takes the new entry and the next one
        // becomes the oldest. With capacity 4 and first_ 3, slot 3 is overwritten and first_ wraps
        // to 0.
        entries_[first_] = entry;
        first_ = (first_ + 1) % capacity_;
        ++dropped_;
    }
    readings_.back().end = at.count();
    lastPass_ = at.count();
    ++revision_;
}

void History::readingEnded(std::chrono::nanoseconds at)
{
    // An end without a start is ignored, and a nested end only lowers the depth.
    if (depth_ == 0 || --depth_ > 0)
        return;
    running_ = false;
    readings_.back().end = at.count();
    readings_.back().running = false;
    lastPass_ = at.count();
    ++revision_;
}

void History::blindFor(std::int64_t now)
{
    // pass() calls this before it moves lastPass_, which is therefore still where the gap began.
    keepNewest(blinds_, {lastPass_, now}, kBlindCapacity);
    readings_.back().end = now;
    ++revision_;
}

void History::seenUntil(std::chrono::nanoseconds at)
{
    // A time that brings nothing new leaves the revision alone, so it causes no redraw.
    if (!running_ || at.count() <= lastPass_)
        return;
    lastPass_ = at.count();
    readings_.back().end = lastPass_;
    ++revision_;
}

void History::blind(std::chrono::nanoseconds start, std::chrono::nanoseconds end, BlindCause cause)
{
    if (end < start)
        return;
    if (!blinds_.empty() && blinds_.back().start == start.count() && blinds_.back().cause == cause) {
        blinds_.back().end = std::max(blinds_.back().end, end.count());
    } else {
        keepNewest(blinds_, {start.count(), end.count(), cause}, kBlindCapacity);
    }
    // An interval may be reported after later times were seen; the maximum keeps it from moving
    // the latest time back.
    lastPass_ = std::max(lastPass_, end.count());
    ++revision_;
}

std::size_t History::firstAtOrAfter(std::int64_t at) const
{
    // Binary search, which relies on entries being in time order. For times 10, 20, 20, 30 and at
    // 20 it returns 1, the first of the equals; when all are earlier it returns count_.
    std::size_t low = 0;
    std::size_t high = count_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle].at < at)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

Change History::change(std::size_t index, WallTime runStart) const
{
    const Entry& entry = (*this)[index];
    const auto at = std::chrono::nanoseconds(entry.at);
    // Elapsed time counts from the oldest kept change, so it shifts once changes are dropped.
    // Index 0 is marked as a first even if its reading's real first value is gone.
    return {at - std::chrono::nanoseconds((*this)[0].at), runStart + std::chrono::duration_cast<WallTime::duration>(at),
            entry.port, entry.value, entry.firstOfReading || index == 0};
}

} // namespace lecport::record
