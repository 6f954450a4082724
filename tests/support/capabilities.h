// SPDX-License-Identifier: MIT
//
// Linux: a test process that holds a capability the way a program would get
// it from its file or its parent, and the sets the kernel then shows.
#pragma once

#include "unprivileged.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <string>

namespace lecport::support {

// The capability lines of /proc/self/status (and NoNewPrivs), as the
// kernel shows them.
inline std::map<std::string, std::string> capabilityStatus()
{
    std::map<std::string, std::string> fields;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        const std::string name = line.substr(0, colon);
        if (name.starts_with("Cap") || name == "NoNewPrivs")
            fields[name] = line.substr(line.find_first_not_of(" \t", colon + 1));
    }
    return fields;
}

inline bool setCapabilities(std::uint32_t effective, std::uint32_t permitted, std::uint32_t inheritable)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    sets[0] = {effective, permitted, inheritable};
    return syscall(SYS_capset, &header, sets) == 0;
}

// Leaves root for nobody, keeping the one capability effective, permitted
// and inheritable, and with `ambient` in the ambient set too, so that a
// program it executes receives it. As root only; false where that failed.
inline bool becomeNobodyHolding(int capability, bool ambient)
{
    const std::uint32_t bit = 1u << capability;
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0
        || setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 || setresuid(kNobodyId, kNobodyId, kNobodyId) != 0
        || !setCapabilities(bit, bit, bit))
        return false;
    return !ambient || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) == 0;
}

// Leaves root for nobody with no capability at all, the inheritable set
// included, which leaving root alone keeps.
inline bool becomeNobodyHoldingNothing()
{
    return dropRoot() && setCapabilities(0, 0, 0);
}

} // namespace lecport::support
