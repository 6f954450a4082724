// SPDX-License-Identifier: MIT
#pragma once

#include "change.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace lecport::record {

// What the window keeps of its run, for its chronogram: every reading, with
// its port; each value it showed; and where the polling did not pass for
// longer than kBlindThreshold, so that a change there may have gone unseen.
// Times are on the steady clock, from the run's start. Bounded: past
// kCapacity changes, the oldest go, and the history says how many went.
class History {
public:
    // At 16 bytes a change, 16 MiB at most, kept as they come.
    static constexpr std::size_t kCapacity = std::size_t{1} << 20;
    // Some milliseconds: a pass takes microseconds, the window's own
    // repaint a millisecond or so; a dragged window, a modal box or a busy
    // machine takes longer.
    static constexpr std::chrono::nanoseconds kBlindThreshold = std::chrono::milliseconds(5);
    // Blind intervals and readings kept, the newest.
    static constexpr std::size_t kBlindCapacity = 4096;
    static constexpr std::size_t kReadingCapacity = 4096;

    struct Entry {
        std::int64_t at; // nanoseconds since the run's start
        PortValue value;
        std::uint8_t port;
        bool firstOfReading;
    };

    struct Reading {
        int port;
        std::int64_t start;
        std::int64_t end; // the latest pass, while it runs
        bool running;
    };

    // Why nothing was seen there.
    enum class BlindCause : std::uint8_t {
        NotPolled, // the polling did not pass
        BenchAway, // a bench on the network was not ready, its changes did not come
        ChangesMissing, // a bench dropped changes, or some did not arrive
    };

    struct Blind {
        std::int64_t start;
        std::int64_t end;
        BlindCause cause = BlindCause::NotPolled;
    };

    explicit History(std::size_t capacity = kCapacity);

    // As the window reads: a reading starts (a nested one too), shows a
    // value, passes, ends. Times since the run's start. A value the same
    // as the last one kept is no change, but for a reading's first.
    void readingStarted(int port, std::chrono::nanoseconds at);
    void valueShown(PortValue value, std::chrono::nanoseconds at);
    void pass(std::chrono::nanoseconds at)
    {
        const std::int64_t now = at.count();
        if (now - lastPass_ > kBlindThreshold.count() && running_)
            blindFor(now);
        lastPass_ = now;
    }
    void readingEnded(std::chrono::nanoseconds at);

    // As a bench on the network is followed, where nothing passes: time
    // moves on with the clock while its reading runs, and a blind interval
    // is said, with its cause. One of the same cause and start as the
    // latest is that one, grown: an interval still open grows as time goes.
    void seenUntil(std::chrono::nanoseconds at);
    void blind(std::chrono::nanoseconds start, std::chrono::nanoseconds end, BlindCause cause);

    // The changes kept, the oldest first.
    std::size_t size() const { return count_; }
    const Entry& operator[](std::size_t index) const { return entries_[(first_ + index) % entries_.size()]; }
    // The first kept change at or after the time.
    std::size_t firstAtOrAfter(std::int64_t at) const;
    // Changes no longer kept.
    std::uint64_t dropped() const { return dropped_; }

    const std::deque<Reading>& readings() const { return readings_; }
    // Where a reading ends: the latest time seen, while it runs.
    std::int64_t endOf(const Reading& reading) const { return reading.running ? lastPass_ : reading.end; }
    const std::deque<Blind>& blinds() const { return blinds_; }
    // The latest time anything was seen: a pass, a value, an end.
    std::int64_t latest() const { return lastPass_; }
    // Moves on each time something is added: whoever draws the history
    // redraws only then.
    std::uint64_t revision() const { return revision_; }

    // The kept changes as the writers take them, times since the first.
    Change change(std::size_t index, WallTime runStart) const;

private:
    void blindFor(std::int64_t now);

    std::vector<Entry> entries_;
    std::size_t capacity_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    std::uint64_t dropped_ = 0;
    std::deque<Reading> readings_;
    std::deque<Blind> blinds_;
    std::int64_t lastPass_ = 0;
    int depth_ = 0;
    bool running_ = false;
    bool nextIsFirst_ = false;
    std::uint64_t revision_ = 0;
};

} // namespace lecport::record
