// SPDX-License-Identifier: MIT
//
// The chronogram's time axis, toolkit-free: a tick every 1, 2 or 5 times a
// power of ten nanoseconds, the smallest that leaves each label its room.
#pragma once

#include <cstdint>

namespace lecport::record {

struct TimeTicks {
    std::int64_t step; // nanoseconds between two ticks
    std::int64_t first; // the tick at or before the span's start
    bool microseconds; // whether the labels need them: a step under 1 ms
};

// Over span nanoseconds from start, drawn on width pixels, each label
// labelWidth pixels wide.
TimeTicks timeTicks(std::int64_t start, std::int64_t span, int width, int labelWidth);

} // namespace lecport::record
