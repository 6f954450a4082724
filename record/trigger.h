// SPDX-License-Identifier: MIT
//
// A trigger: a condition on a reading's lines and bytes, in sigrok-cli's
// words. Per line, named as the VCD names it (PB3): 0, 1, r (rising),
// f (falling) or e (either edge); per port, its byte, named by the port's
// letter (B), under an optional mask: B=0x5A, B&0x0F=0x05. Terms are
// joined by commas and must all hold at the same change.
#pragma once

#include "change.h"

#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lecport::record {

// A condition that cannot be read, said in French with the part at fault.
class TriggerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Trigger {
public:
    // The condition over the ports a reading holds (the port table's
    // indexes). Throws TriggerError.
    Trigger(std::string_view condition, std::span<const int> ports);

    const std::string& condition() const { return condition_; }

    // Whether the trigger fires at this change, the reading's changes
    // given in their order. A condition with an edge fires at each change
    // where it holds; one of levels and bytes alone, where it comes to
    // hold, not again while it goes on holding.
    bool fires(const Change& change);

private:
    struct Term {
        enum class Kind { Low, High, Rising, Falling, Edge, Byte };
        int port;
        Kind kind;
        PortValue mask; // the line's bit, or the byte's mask
        PortValue value; // the byte's, under its mask
    };

    bool holds(const Change& change) const;

    std::string condition_;
    std::vector<Term> terms_;
    bool hasEdge_ = false;
    // Each port's value at the change before, within the reading.
    std::map<int, PortValue> last_;
    bool held_ = false;
};

} // namespace lecport::record
