// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

namespace lecport {

// The I/O bus as the polling logic reaches it: one byte per call.
class PortBus {
public:
    virtual ~PortBus() = default;

    // A reading starts: whatever the bus must make sure of once per
    // reading, never on every access.
    virtual void beginReading() {}

    virtual PortValue read(PortAddress address) = 0;
    virtual void write(PortAddress address, PortValue value) = 0;
};

// The real bus: the processor's port instructions.
class HardwareBus final : public PortBus {
public:
    // The catcher of refused instructions, back in place if replaced.
    void beginReading() override;
    PortValue read(PortAddress address) override;
    void write(PortAddress address, PortValue value) override;
};

} // namespace lecport
