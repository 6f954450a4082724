// SPDX-License-Identifier: MIT
//
// The window program refuses to start the toolkit with a capability it
// could use, whether from its file or from its parent, for whoever followed
// an older set-up and gave it one. The toolkit is told to load a platform
// that does not exist: had it started, it would say so.
#include "support/capabilities.h"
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

constexpr const char* kRefusal = "donnez-la au lanceur lecport";
constexpr const char* kToolkitStarted = "no Qt platform plugin could be initialized";

std::string setcapProgram()
{
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        if (fs::exists(fs::path(folder) / "setcap"))
            return (fs::path(folder) / "setcap").string();
    return {};
}

// Who executes the program: root, nobody, or nobody holding CAP_SYS_RAWIO
// as an ambient capability, which the program then receives.
enum class Starter { Root, Nobody, NobodyWithAmbientRawIo };

struct StartCase {
    const char* name;
    const char* fileCapabilities; // given to the program's file, if any
    Starter starter;
    bool refused;
    friend void PrintTo(const StartCase& row, std::ostream* out) { *out << row.name; }
};

bool become(Starter starter)
{
    switch (starter) {
    case Starter::Root:
        return true;
    case Starter::Nobody:
        return support::becomeNobodyHoldingNothing();
    case Starter::NobodyWithAmbientRawIo:
        return support::becomeNobodyHolding(CAP_SYS_RAWIO, true);
    }
    return false;
}

class WindowProgramStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(WindowProgramStart, refusesACapabilityOutsideRoot)
{
    const auto& row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a file or a process a capability";
    const std::string setcap = setcapProgram();
    ASSERT_FALSE(setcap.empty()) << "setcap is missing: install libcap2-bin (scripts/install-deps.sh --tests)";
    support::ScratchFolder scratch;
    const fs::path program = scratch.path() / "lecport-window";
    fs::copy_file(LECPORT_WINDOW_PROGRAM, program);
    if (row.fileCapabilities) {
        const auto granted = support::runProgram(setcap, {"setcap", row.fileCapabilities, program.string()}, {});
        ASSERT_TRUE(granted.exitedWith(0)) << "setcap failed: " << granted.output;
    }

    const auto run =
        support::runProgram(program.string(), {program.string()}, {"QT_QPA_PLATFORM=lecport-no-such-platform"},
                            [&row] { return become(row.starter); });

    ASSERT_FALSE(run.exitedWith(126)) << "the starter could not take its place";
    if (row.refused) {
        EXPECT_TRUE(run.exitedWith(1)) << run.output;
        EXPECT_NE(run.output.find(kRefusal), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("qt."), std::string::npos) << "the toolkit spoke: " << run.output;
    } else {
        EXPECT_EQ(run.output.find(kRefusal), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(kToolkitStarted), std::string::npos) << run.output;
    }
}

// Permitted alone is enough: one capset() raises it to effective. An
// inheritable capability grants nothing to a process that has none.
INSTANTIATE_TEST_SUITE_P(
    Starters, WindowProgramStart,
    ::testing::Values(StartCase{"userWithEffectiveCapability", "cap_sys_rawio+ep", Starter::Nobody, true},
                      StartCase{"userWithPermittedCapability", "cap_sys_rawio+p", Starter::Nobody, true},
                      StartCase{"userWithAmbientCapability", nullptr, Starter::NobodyWithAmbientRawIo, true},
                      StartCase{"userWithInheritableCapability", "cap_sys_rawio+i", Starter::Nobody, false},
                      StartCase{"userWithoutCapability", nullptr, Starter::Nobody, false},
                      StartCase{"rootWithCapability", "cap_sys_rawio+ep", Starter::Root, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
