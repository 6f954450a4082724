// SPDX-License-Identifier: MIT
#include "time_ticks.h"

#include <algorithm>

namespace lecport::record {

// Tries steps of 1, 2, 5, 10, 20 and so on until one spans labelWidth pixels, then rounds start
// down to a multiple of it. For 1000 ns on 100 pixels with labels of 30, the step is 500; a start
// of -1200 gives a first tick at -1500.
TimeTicks timeTicks(std::int64_t start, std::int64_t span, int width, int labelWidth)
{
    constexpr std::int64_t kMillisecond = 1'000'000;
    const double perPixel = static_cast<double>(std::max<std::int64_t>(1, span)) / std::max(1, width);
    std::int64_t step = 1;
    for (std::int64_t power = 1; static_cast<double>(step) / perPixel < labelWidth; power *= 10) {
        for (const std::int64_t factor : {1, 2, 5}) {
            step = factor * power;
            if (static_cast<double>(step) / perPixel >= labelWidth)
                break;
        }
    }
    // Before the start, for a start before the run's too.
    const std::int64_t first = (start / step - (start % step < 0 ? 1 : 0)) * step;
    return {step, first, step < kMillisecond};
}

} // namespace lecport::record
