// SPDX-License-Identifier: MIT
#pragma once

#include "direct/port_access.h"
#include "direct/refusal.h"

#include <exception>
#include <functional>
#include <string>

namespace lecport::support {

// Empty when the access was refused with the program's exception, whose
// reason names the port; otherwise what happened instead. The reason is
// kept for a closer look.
inline std::string refusalOf(const std::function<void()>& access, PortAddress port, std::string* reason = nullptr)
{
    const std::string name = portName(port);
    try {
        access();
        return "access to " + name + " was not refused";
    } catch (const PrivilegedInstruction& refusal) {
        if (std::string(refusal.what()) != "Instruction privilégiée.")
            return std::string("message was: ") + refusal.what();
        if (refusal.reason().find(name) == std::string::npos)
            return "reason does not name " + name + ": " + refusal.reason();
        if (reason)
            *reason = refusal.reason();
        return {};
    } catch (const std::exception& other) {
        return std::string("other exception: ") + other.what();
    }
}

} // namespace lecport::support
