// SPDX-License-Identifier: MIT
//
// What a reading over time records: each byte shown, when, on the clock
// that only moves forward and on the wall clock. The terminal's watch and
// the window's chronogram record the same, and write it the same ways.
#pragma once

#include "port/port_types.h"

#include <chrono>

namespace lecport::record {

using WallTime = std::chrono::system_clock::time_point;

struct Change {
    // Since the recording's first value, on the steady clock.
    std::chrono::nanoseconds sinceStart;
    WallTime wallTime;
    // The port, as an index of the port table.
    int port;
    PortValue value;
    // The first value of a reading, which changes nothing before it.
    bool firstOfReading;
    // The trigger that fired at this change, counted from 1; 0: none did.
    unsigned long long trigger = 0;

    friend bool operator==(const Change&, const Change&) = default;
};

} // namespace lecport::record
