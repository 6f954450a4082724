// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

namespace lecport {

// The I/O bus as the polling logic reaches it: one byte per call.
class PortBus {
public:
    virtual ~PortBus() = default;

    virtual PortValue read(PortAddress address) = 0;
    virtual void write(PortAddress address, PortValue value) = 0;
};

// The real bus: the processor's port instructions.
class HardwareBus final : public PortBus {
public:
    PortValue read(PortAddress address) override;
    void write(PortAddress address, PortValue value) override;
};

} // namespace lecport
