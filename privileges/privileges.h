// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace lecport {

// The special rights a process holds beyond its user's: on Linux, its
// capability sets, one bit per capability. A process elsewhere holds none
// of these.
struct Privileges {
    std::uint64_t effective = 0;
    std::uint64_t permitted = 0;
    std::uint64_t inheritable = 0;
    std::uint64_t ambient = 0;
    // No execve() can give the process more than it has (PR_SET_NO_NEW_PRIVS).
    bool noNewPrivileges = false;
    // Real and effective user both root.
    bool root = false;

    // A capability the process can use now or take up (ambient ones are
    // always permitted too).
    bool holdsCapability() const { return (effective | permitted) != 0; }
};

// Throws std::system_error where the system will not tell.
Privileges currentPrivileges();

// A program that loads what whoever starts it may choose (the toolkit's
// plugins, the C library's modules) must hold no capability, which they
// would share: true where it holds one it could use and is not run by
// root, who holds everything already. Throws std::system_error.
bool holdsCapabilityOutsideRoot();

} // namespace lecport
