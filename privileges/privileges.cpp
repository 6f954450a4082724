// SPDX-License-Identifier: MIT
//
// Reading a process's privileges differs between systems: one header each,
// chosen here as port/port_access.cpp chooses its own.
#include "privileges.h"

#if defined(__linux__)
#include "privileges_linux.h"
#elif defined(_WIN32)
#include "privileges_windows.h"
#else
#error "No privileges for this system: add a privileges_<system>.h beside privileges_linux.h"
#endif

namespace lecport {

Privileges currentPrivileges()
{
    return sys::currentPrivileges();
}

bool holdsCapabilityOutsideRoot()
{
    const Privileges held = currentPrivileges();
    return held.holdsCapability() && !held.root;
}

} // namespace lecport
