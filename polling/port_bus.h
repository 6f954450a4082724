// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace lecport {

// A port access that could not be made, which ends the reading. The
// message is the error box's; the reason, its details, says what happened
// and what to do about it. In French, like the window.
class PortAccessError : public std::runtime_error {
public:
    PortAccessError(const char* message, std::string reason);

    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// The I/O bus as the polling logic reaches it: one byte per call.
class PortBus {
public:
    virtual ~PortBus() = default;

    // A reading starts: whatever the bus must make sure of once per
    // reading, never on every access.
    virtual void beginReading() {}

    // Each throws PortAccessError where the access cannot be made.
    virtual PortValue read(PortAddress address) = 0;
    virtual void write(PortAddress address, PortValue value) = 0;

    // Where the bus is told when the port may change (a kernel that reports
    // each byte), waits for that at most `within`, and says true; where it
    // is not, says false at once, and the caller polls. A signal may end
    // the wait early. Throws PortAccessError.
    virtual bool waitForChange(PortAddress, std::chrono::nanoseconds /*within*/) { return false; }
};

} // namespace lecport
