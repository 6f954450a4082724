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

// The keyboard controller's data port read so as to take no byte from the
// kernel: only while the status register says that no byte waits there
// for the kernel's interrupt, when the port gives the byte the kernel has
// taken already. While one waits, the byte read last. Every other port
// through the bus it is given.
class StatusCheckedKeyboard final : public PortBus {
public:
    explicit StatusCheckedKeyboard(PortBus& ports);

    void beginReading() override;
    PortValue read(PortAddress address) override;
    void write(PortAddress address, PortValue value) override;

private:
    PortBus& ports_;
    PortValue data_ = 0;
};

} // namespace lecport
