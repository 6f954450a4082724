// SPDX-License-Identifier: MIT
#include "direct_bus.h"

#include "direct/port_access.h"

namespace lecport {

// Forwards each bus call to the matching port access function, whose PrivilegedInstruction passes
// through to the caller unchanged.
void HardwareBus::beginReading()
{
    guardPortInstructions();
}

PortValue HardwareBus::read(PortAddress address)
{
    return readPortByte(address);
}

void HardwareBus::write(PortAddress address, PortValue value)
{
    writePortByte(address, value);
}

} // namespace lecport
