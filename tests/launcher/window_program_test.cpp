// SPDX-License-Identifier: MIT
//
// The window program refuses to start the toolkit with a capability, for
// whoever followed an older set-up and gave it one. The toolkit is told to
// load a platform that does not exist: had it started, it would say so.
#include "support/program_run.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace lecport {
namespace {

namespace fs = std::filesystem;

// Runs a scratch copy of the window program, with or without a file capability and with or without
// root, and tells from its output whether it refused or went on to the toolkit. Each row prepares
// the copy as root and then starts it, dropping root where the row asks. The two marker texts
// decide the outcome: a refused run must show the first, any other run must show the second and
// not the first.
constexpr const char* kRefusal = "donnez-la au lanceur lecport";
constexpr const char* kToolkitStarted = "no Qt platform plugin could be initialized";

// Looks in fixed folders rather than in PATH, which may lack the sbin ones. The result is empty
// when none has it, and the caller must check that.
std::string setcapProgram()
{
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        if (fs::exists(fs::path(folder) / "setcap"))
            return (fs::path(folder) / "setcap").string();
    return {};
}

struct StartCase {
    const char* name;
    bool capability;
    bool asRoot;
    bool refused;
    friend void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }
};

class WindowProgramStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(WindowProgramStart, refusesACapabilityOutsideRoot)
{
    const auto& row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a file a capability";
    const std::string setcap = setcapProgram();
    ASSERT_FALSE(setcap.empty()) << "setcap is missing: install libcap2-bin (scripts/install-deps.sh)";
    support::ScratchFolder scratch;
    const fs::path program = scratch.path() / "lecport-window";
    fs::copy_file(LECPORT_WINDOW_PROGRAM, program);
    if (row.capability) {
        const auto granted = support::runProgram(setcap, {"setcap", "cap_sys_rawio+ep", program.string()}, {});
        ASSERT_TRUE(granted.exitedWith(0)) << "setcap failed: " << granted.output;
    }

    // Root is dropped only here, since the copy and setcap above need it; a root row
    // short-circuits past the drop.
    const auto run = support::runProgram(
        program.string(), {program.string()}, {"QT_QPA_PLATFORM=lecport-no-such-platform"}, [&row] {
            return row.asRoot || support::dropRoot();
        });

    if (row.refused) {
        EXPECT_TRUE(run.exitedWith(1)) << run.output;
        EXPECT_NE(run.output.find(kRefusal), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("qt."), std::string::npos) << "the toolkit spoke: " << run.output;
    } else {
        // The exit status is left unchecked: the toolkit fails on the made-up platform anyway.
        EXPECT_EQ(run.output.find(kRefusal), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(kToolkitStarted), std::string::npos) << run.output;
    }
}

// The first and last rows differ only in the user, so the capability alone is no ground for
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Starters, WindowProgramStart,
    ::testing::Values(StartCase{"userWithCapability", true, false, true},
                      StartCase{"userWithoutCapability", false, false, false},
                      StartCase{"rootWithCapability", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
