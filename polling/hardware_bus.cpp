// SPDX-License-Identifier: MIT
#include "port_bus.h"

#include "port/port_access.h"

namespace lecport {

// Turns each bus call into one port access, with no retry.
PortValue HardwareBus::read(PortAddress address)
{
    return readPortByte(address);
}

void HardwareBus::write(PortAddress address, PortValue value)
{
    // Nothing is caught here: a failure's exception reaches the caller.
    writePortByte(address, value);
}

} // namespace lecport
