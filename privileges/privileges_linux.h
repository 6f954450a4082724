// SPDX-License-Identifier: MIT
//
// Linux: the capability sets as capget() reports them, the ambient set one
// capability at a time (capget() leaves it out), and the no_new_privs flag.
#pragma once

#include "privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lecport::sys {

inline std::uint64_t combined(std::uint32_t low, std::uint32_t high)
{
    return static_cast<std::uint64_t>(high) << 32 | low;
}

inline Privileges currentPrivileges()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0)
        throw std::system_error(errno, std::generic_category(), "capget");

    Privileges held;
    held.effective = combined(sets[0].effective, sets[1].effective);
    held.permitted = combined(sets[0].permitted, sets[1].permitted);
    held.inheritable = combined(sets[0].inheritable, sets[1].inheritable);
    // The kernel answers EINVAL past its last capability.
    for (int capability = 0; capability < 64; ++capability) {
        const int set = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
        if (set < 0)
            break;
        if (set > 0)
            held.ambient |= std::uint64_t{1} << capability;
    }
    const int noNewPrivileges = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0);
    if (noNewPrivileges < 0)
        throw std::system_error(errno, std::generic_category(), "prctl(PR_GET_NO_NEW_PRIVS)");
    held.noNewPrivileges = noNewPrivileges == 1;
    held.root = getuid() == 0 && geteuid() == 0;
    return held;
}

} // namespace lecport::sys
