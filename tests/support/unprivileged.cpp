// SPDX-License-Identifier: MIT
//
// Leaving the right to touch ports differs between systems: one header
// each, chosen here, as port/port_access.cpp does for the access itself.
#include "unprivileged.h"

#if defined(__unix__)
#include "unprivileged_posix.h"
#elif defined(_WIN32)
#include "unprivileged_windows.h"
#else
#error "No unprivileged test runner for this system: add an unprivileged_<system>.h"
#endif

namespace lecport::support {

Outcome runUnprivileged(const std::function<std::string()>& body)
{
    return sys::runUnprivileged(body);
}

bool dropRoot()
{
    return sys::dropRoot();
}

} // namespace lecport::support
