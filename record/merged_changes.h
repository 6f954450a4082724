// SPDX-License-Identifier: MIT
//
// The histories of a reading of two ports, one a port (a bench publishes
// each of its ports on a node of its own), read as the changes of one
// reading of both: a change at each time either byte changed, the other's
// byte held then beside it; a time both changed at is one change. With one
// history, its own changes. Toolkit-free.
#pragma once

#include "change.h"
#include "history.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace lecport::record {

struct PortHistories {
    // A reading's one history, as a window keeps it, or a bench's two.
    PortHistories(const History& firstInTable, const History* other = nullptr)
        : first(firstInTable)
        , second(other)
    {}

    // The latest time either saw.
    std::int64_t latest() const { return second ? std::max(first.latest(), second->latest()) : first.latest(); }

    const History& first;
    const History* second;
};

class MergedChanges {
public:
    // How long a change of one port waits for the other's of the same
    // time, still on its way, before it is taken as the only one.
    static constexpr std::chrono::nanoseconds kSettle = std::chrono::seconds(1);

    explicit MergedChanges(PortHistories histories);

    // The next change, or none yet; times since the histories' origin,
    // the wall time left to the caller. Where waiting, a change is given
    // only once the other history cannot still gain one of the same time.
    // A byte not yet known (its history begins later) is left out.
    std::optional<Change> next(bool waiting = false);
    // From the first change at or after that time, with each byte held
    // just before it.
    void seek(std::int64_t at);
    // The bytes held where the merge stands, at time 0; none where neither
    // is known.
    std::optional<Change> held() const;
    // The earliest time both histories know their byte at; 0 where they
    // hold nothing.
    std::int64_t firstKnown() const;

private:
    struct Cursor {
        const History* history = nullptr;
        std::uint64_t next = 0; // counted from the history's first change, those dropped too
        std::optional<PortValue> held;
        int port = -1;
        const History::Entry* peek() const;
        void skipDropped();
    };
    bool settled(const Cursor& other, std::int64_t at) const;

    Cursor first_;
    Cursor second_;
};

} // namespace lecport::record
