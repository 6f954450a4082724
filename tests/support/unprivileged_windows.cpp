// SPDX-License-Identifier: MIT
//
// Windows grants no port to a process unless a driver does, so there is no
// right to leave; and there is no fork: the body runs in the test process
// itself, so a refusal that were not caught would end the whole suite.
#include "unprivileged.h"

namespace lecport::testing {

Outcome runUnprivileged(const std::function<std::string()>& body)
{
    return {true, 0, body()};
}

bool dropRoot()
{
    return true;
}

} // namespace lecport::testing
