// SPDX-License-Identifier: MIT
//
// The direct route: the ports reached with the processor's own IN and OUT.
#pragma once

#include "polling/port_bus.h"

namespace lecport {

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
