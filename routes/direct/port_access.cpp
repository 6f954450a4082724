// SPDX-License-Identifier: MIT
//
// Port access executes the processor's IN and OUT instructions straight
// from the application, one per call. What differs between systems is how a
// process gets the right to execute them and what a refusal looks like: that
// part lives in one header per system, which provides
//     void sys::guardPortInstructions();
//     PortValue sys::inputByte(PortAddress);
//     void sys::outputByte(PortAddress, PortValue);
// and throws PrivilegedInstruction, naming the system's answer, where the
// system refuses. Nothing here waits or caches a byte; an instruction that
// was refused never reached the bus, so trying it again once the right is
// granted is still one bus access.
#include "port_access.h"

#include <utility>

#if defined(__linux__)
#include "port_access_linux.h"
#elif defined(_WIN32)
#include "port_access_windows.h"
#else
#error "No port access for this system: add a port_access_<system>.h beside port_access_linux.h"
#endif

namespace lecport {

PrivilegedInstruction::PrivilegedInstruction(std::string reason)
    : PortAccessError(kMessage, std::move(reason))
{}

void guardPortInstructions()
{
    sys::guardPortInstructions();
}

PortValue readPortByte(PortAddress address)
{
    return sys::inputByte(address);
}

void writePortByte(PortAddress address, PortValue value)
{
    sys::outputByte(address, value);
}

} // namespace lecport
