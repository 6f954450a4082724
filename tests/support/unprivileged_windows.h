// SPDX-License-Identifier: MIT
//
// Windows grants no port to a process unless a driver does, so there is no
// right to leave; and there is no fork: the body runs in the test process
// itself, so a refusal that were not caught would end the whole suite.
#pragma once

#include "unprivileged.h"

namespace lecport::support::sys {

inline Outcome runUnprivileged(const std::function<std::string()>& body)
{
    return {true, 0, body()};
}

inline bool dropRoot()
{
    return true;
}

} // namespace lecport::support::sys
