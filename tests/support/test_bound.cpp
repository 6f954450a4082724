// SPDX-License-Identifier: MIT
#include "test_bound.h"

#if defined(__unix__)
#include "test_bound_posix.h"
#elif defined(_WIN32)
#include "test_bound_windows.h"
#else
#error "No test bound for this system: add a test_bound_<system>.h beside test_bound_posix.h"
#endif

#include <string>

namespace lecport::support {

namespace {

std::string boundMessage(const ::testing::TestInfo& test)
{
    return std::string("\n") + test.test_suite_name() + "." + test.name() + " did not end within "
        + std::to_string(kTestBoundSeconds) + " s: ended by the test bound\n";
}

} // namespace

void TestBound::OnTestStart(const ::testing::TestInfo& test)
{
    sys::armBound(boundMessage(test), kTestBoundSeconds, kExitStatus);
}

void TestBound::OnTestEnd(const ::testing::TestInfo&)
{
    sys::disarmBound();
}

} // namespace lecport::support

// GoogleTest's own main, with the bound. A death test's child tells no
// listener of its test: it is bounded as a whole, and sooner than its
// parent, which then reports the child's end as the test's failure.
int main(int argc, char** argv)
{
    using namespace lecport::support;
    ::testing::InitGoogleTest(&argc, argv);
    if (const std::string deathTest = GTEST_FLAG_GET(internal_run_death_test); !deathTest.empty()) {
        constexpr unsigned kChildBound = kTestBoundSeconds / 2;
        sys::armBound("\nthe death test's child (" + deathTest + ") did not end within " + std::to_string(kChildBound)
                          + " s: ended by the test bound\n",
                      kChildBound, TestBound::kExitStatus);
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestBound);
    return RUN_ALL_TESTS();
}
