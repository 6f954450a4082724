// SPDX-License-Identifier: MIT
//
// Windows has no capabilities: whatever its token, a process gains no port
// access from it, so there is nothing for the window program to refuse.
#pragma once

#include "privileges.h"

namespace lecport::sys {

inline Privileges currentPrivileges()
{
    return {};
}

} // namespace lecport::sys
