// SPDX-License-Identifier: MIT
//
// What a reading over time records: each byte shown, when, on the clock
// that only moves forward and on the wall clock. The terminal's watch and
// the window's chronogram record the same, and write it the same ways.
#pragma once

#include "port/port_types.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lecport::record {

using WallTime = std::chrono::system_clock::time_point;

struct Change {
    // Since the recording's first value, on the steady clock.
    std::chrono::nanoseconds sinceStart;
    WallTime wallTime;
    // The port, as an index of the port table; in a reading of two ports,
    // the first of them in the table.
    int port;
    PortValue value;
    // The first value of a reading, which changes nothing before it.
    bool firstOfReading;
    // In a reading of two ports, the second's index and its byte at the
    // same pass; -1: a reading of one. Small, so that a change stays 32
    // bytes, as the trigger's ring counts them.
    std::int8_t secondPort = -1;
    PortValue secondValue = 0;
    // The trigger that fired at this change, counted from 1; 0: none did.
    unsigned long long trigger = 0;

    friend bool operator==(const Change&, const Change&) = default;
};

// One port's byte at a change.
struct PortByte {
    int port;
    PortValue value;
};

// The bytes a change holds, one or two, in the table's order.
class PortBytes {
public:
    explicit PortBytes(const Change& change)
        : bytes_{{{change.port, change.value}, {change.secondPort, change.secondValue}}}
        , count_(change.secondPort < 0 ? 1 : 2)
    {}

    const PortByte* begin() const { return bytes_.data(); }
    const PortByte* end() const { return bytes_.data() + count_; }

    // That port's byte at the change, where the change holds it.
    std::optional<PortValue> of(int port) const
    {
        for (const PortByte& byte : *this)
            if (byte.port == port)
                return byte.value;
        return std::nullopt;
    }

private:
    std::array<PortByte, 2> bytes_;
    std::size_t count_;
};

} // namespace lecport::record
