// SPDX-License-Identifier: MIT
//
// The triggers of a history as a chronogram marks them: each change at
// which the condition fires, judged once as the changes come, numbered
// from 1. Toolkit-free.
#pragma once

#include "history.h"
#include "merged_changes.h"
#include "trigger.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

namespace lecport::record {

class TriggerMarks {
public:
    // The newest kept: a mark a change at most, as many as the view could
    // ever tell apart.
    static constexpr std::size_t kCapacity = 4096;

    struct Mark {
        std::int64_t at; // as the history's times
        unsigned long long number;
    };

    // Over any port of the table, as the window may read each in turn,
    // the histories' changes merged. Throws TriggerError.
    TriggerMarks(std::string_view condition, PortHistories histories);

    const std::string& condition() const { return trigger_.condition(); }

    // Judges the changes the histories gained since the last call, those
    // of one port waiting for the other's of the same time; the marks of
    // those at which it fired.
    std::vector<Mark> update();

    const std::deque<Mark>& marks() const { return marks_; }
    // The number of the trigger at that change's time, or 0.
    unsigned long long numberAt(std::int64_t at) const;

private:
    Trigger trigger_;
    MergedChanges changes_;
    unsigned long long fired_ = 0;
    std::deque<Mark> marks_;
};

} // namespace lecport::record
