// SPDX-License-Identifier: MIT
//
// The runner that every refusal test relies on must not report success for
// a body that never ran.
#include "unprivileged.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace lecport {
namespace {

// A process that may start no other: RLIMIT_NPROC binds every user but root.
void runWhereForkFails()
{
    const rlimit none{0, 0};
    if (!support::dropRoot() || setrlimit(RLIMIT_NPROC, &none) != 0)
        _exit(2);
    bool bodyRan = false;
    const auto outcome = support::runUnprivileged([&bodyRan] {
        bodyRan = true;
        return std::string();
    });
    if (outcome.endedNormally || bodyRan || outcome.report.find("fork failed") == std::string::npos) {
        std::fprintf(stderr, "outcome: endedNormally=%d report=%s\n", outcome.endedNormally, outcome.report.c_str());
        _exit(1);
    }
    _exit(0);
}

TEST(UnprivilegedRunner, failedForkIsNoSuccess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runWhereForkFails(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace lecport
