// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

namespace lecport::support {

struct Outcome {
    bool endedNormally;
    int exitCode;
    std::string report;
};

// Runs body where the system grants no port access, and where a crash would
// not take the test process with it as far as the system allows. body
// returns an empty text when all went as expected, or what went wrong.
Outcome runUnprivileged(const std::function<std::string()>& body);

// The account a test that leaves root becomes: nobody.
inline constexpr unsigned kNobodyId = 65534;

// Leaves root for good, for a test process whose every port access must be
// refused wherever it runs. False when root could not be left.
bool dropRoot();

} // namespace lecport::support
