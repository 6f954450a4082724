// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_bus.h"
#include "port/port_types.h"

#include <string>

namespace lecport {

// Raised where the system does not let the program execute a port
// instruction; the reason says what the system answered.
class PrivilegedInstruction : public PortAccessError {
public:
    static constexpr const char* kMessage = "Instruction privilégiée.";

    explicit PrivilegedInstruction(std::string reason);
};

// Makes sure that the system's refusal of a port instruction reaches the
// program as PrivilegedInstruction instead of ending it: puts the catcher in
// place, or back where something replaced it since. The first access does
// it; a reading does it again as it starts.
void guardPortInstructions();

// One byte-wide IN from the address: no check, retry, delay or cache.
PortValue readPortByte(PortAddress address);

// One byte-wide OUT to the address, no read-back.
void writePortByte(PortAddress address, PortValue value);

} // namespace lecport
