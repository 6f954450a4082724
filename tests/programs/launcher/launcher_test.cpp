// SPDX-License-Identifier: MIT
//
// The launcher: it leaves no capability behind, and it starts the window
// program beside itself whatever its caller says.
#include "launcher/launch.h"
#include "support/capabilities.h"
#include "support/program_run.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using support::runProgram;
using support::ScratchFolder;

// Checks how the launcher gives up its capabilities, which program it then starts, and when its
// settings count as reading the keyboard directly. The drop runs in a child process that reports
// through its exit status, so the test process keeps its own privileges. The choice of program is
// tested on a copy of the launcher set among scripts that print what they were given. The settings
// rows call the launcher's function on a scratch file, with no process started.
constexpr int kRawIo = CAP_SYS_RAWIO;

// How the launcher may find itself: as root, or as a user that holds
// CAP_SYS_RAWIO from the launcher's file, here also as an ambient one.
enum class Holder { Root, UserWithRawIo, UserWithAmbientRawIo };

struct DropCase {
    const char* name;
    Holder holder;
    friend void PrintTo(const DropCase& row, std::ostream* out) { *out << row.name; }
};

// Root needs no step, as the child is root already. The other holders become an ordinary user that
// keeps the one capability, raised as ambient too when the second argument is true.
bool becomeHolder(Holder holder)
{
    return holder == Holder::Root || support::becomeNobodyHolding(kRawIo, holder == Holder::UserWithAmbientRawIo);
}

// Does not return. The exit status tells the cases apart: 0 when the drop is complete, 1 when
// something is left, 2 when the holder's place could not be taken, 3 when there was nothing to
// drop. Only 0 passes.
void dropAndReport(Holder holder)
{
    if (!becomeHolder(holder)) {
        std::fputs("could not take the holder's place\n", stderr);
        _exit(2);
    }
    const auto before = support::capabilityStatus();
    // Without this check a child that started with no capability would pass whatever the drop did.
    if (before.at("CapEff") == "0000000000000000") {
        std::fputs("the child held no capability to drop\n", stderr);
        _exit(3);
    }
    // The ambient row needs its own check: the effective set may be filled while the ambient one
    // is empty, and the row would then only repeat the one before.
    if (holder == Holder::UserWithAmbientRawIo && before.at("CapAmb") == "0000000000000000") {
        std::fputs("no ambient capability was raised\n", stderr);
        _exit(3);
    }
    launcher::dropCapabilities();
    const auto after = support::capabilityStatus();
    // The sets are compared as text, in the sixteen hex digits of the process status.
    const std::map<std::string, std::string> expected{{"CapInh", "0000000000000000"},
                                                      {"CapPrm", "0000000000000000"},
                                                      {"CapEff", "0000000000000000"},
                                                      {"CapAmb", "0000000000000000"},
                                                      {"NoNewPrivs", "1"}};
    bool clean = true;
    for (const auto& [name, value] : expected) {
        if (after.at(name) != value) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), after.at(name).c_str());
            clean = false;
        }
    }
    // _exit skips the exit handlers inherited from the test program. The messages are not lost, as
    // stderr is unbuffered.
    _exit(clean ? 0 : 1);
}

class CapabilityDrop : public ::testing::TestWithParam<DropCase> {};

// In a child that starts with capabilities, which takes root.
TEST_P(CapabilityDrop, leavesNoCapabilityAndForbidsNewOnes)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to start a child with capabilities";
    // This style runs the test program afresh for the child instead of only forking, so the child
    // does not depend on the state of threads in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dropAndReport(GetParam().holder), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Holders, CapabilityDrop,
                         ::testing::Values(DropCase{"root", Holder::Root},
                                           DropCase{"userWithRawIo", Holder::UserWithRawIo},
                                           DropCase{"userWithAmbientRawIo", Holder::UserWithAmbientRawIo}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stands for the window program: says where it was found, what it was
// given and what it holds.
constexpr const char* kWindowStub = R"(#!/bin/sh
echo "window: $0"
for argument in "$@"; do echo "argument: $argument"; done
echo "mark: $LECPORT_TEST_MARK"
grep -E '^(CapInh|CapPrm|CapEff|CapAmb|NoNewPrivs):' /proc/$$/status
)";

// Exits with 0 like the stub, so only its output gives it away.
constexpr const char* kDecoy = "#!/bin/sh\necho decoy\n";

void writeScript(const fs::path& path, const char* text)
{
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before its mode is set and before anything runs it.
    std::ofstream(path) << text;
    fs::permissions(path,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read
                        | fs::perms::others_exec);
}

// A copy of the launcher in bin/ with a stub window program beside it,
// and decoys wherever a caller could point: PATH, the working folder, a
// folder that argv[0] or a symbolic link names.
class WindowProgramChoice : public ::testing::Test {
protected:
    WindowProgramChoice()
    {
        fs::create_directories(bin());
        fs::create_directories(decoys());
        // The launcher is copied, not linked, so that the folder it finds itself in is this one,
        // where the stubs stand.
        fs::copy_file(LECPORT_LAUNCHER, launcher());
        writeScript(bin() / launcher::kWindowProgramName, kWindowStub);
        // Both programs get the same script; the path it prints as $0 tells which one was started.
        writeScript(bin() / launcher::kWatchProgramName, kWindowStub);
        writeScript(decoys() / launcher::kWindowProgramName, kDecoy);
        writeScript(decoys() / "lecport", kDecoy);
        fs::create_symlink(launcher(), decoys() / "link-to-lecport");
    }

    fs::path bin() const { return scratch.path() / "bin"; }
    fs::path decoys() const { return scratch.path() / "decoys"; }
    fs::path launcher() const { return bin() / "lecport"; }

    support::ProgramRun run(const fs::path& program, std::vector<std::string> arguments) const
    {
        // The decoys come first in PATH and are named by LECPORT_WINDOW too. The system folders
        // stay in PATH because the stub needs grep, and the mark shows that the environment is
        // passed on.
        const std::vector<std::string> environment{
            "PATH=" + decoys().string() + ":/usr/bin:/bin", "LECPORT_TEST_MARK=passed on",
            "LECPORT_WINDOW=" + (decoys() / launcher::kWindowProgramName).string()};
        // The hook makes the decoys the working folder, so a relative lookup would find one. It
        // holds its own copy of the path and reports a failed chdir.
        const std::string folder = decoys().string();
        return runProgram(program, arguments, environment, [folder] { return chdir(folder.c_str()) == 0; });
    }

    ScratchFolder scratch;
};

// Compares the whole output, so a decoy, a lost or split argument, or one extra line fails. "deux
// mots" must come out as a single argument line.
void expectTheStubRan(const support::ProgramRun& run, const fs::path& stub, const std::vector<std::string>& arguments)
{
    ASSERT_TRUE(run.exitedWith(0)) << run.output;
    std::string expected = "window: " + stub.string() + "\n";
    for (const auto& argument : arguments)
        expected += "argument: " + argument + "\n";
    // In the order of the process status, which grep keeps, with the tab that follows each colon
    // there.
    expected += "mark: passed on\n"
                "CapInh:\t0000000000000000\n"
                "CapPrm:\t0000000000000000\n"
                "CapEff:\t0000000000000000\n"
                "CapAmb:\t0000000000000000\n"
                "NoNewPrivs:\t1\n";
    EXPECT_EQ(run.output, expected);
}

TEST_F(WindowProgramChoice, startsTheOneBesideItWithTheArgumentsPassedOn)
{
    // this-> is needed: the variable being declared is also called run and hides the method in its
    // own initializer.
    const auto run = this->run(launcher(), {"lecport", "-platform", "deux mots"});
    expectTheStubRan(run, bin() / "lecport-window", {"-platform", "deux mots"});
}

// argv[0] names the decoys' folder while the file executed is the real copy, so a launcher that
// trusted its name would start a decoy.
TEST_F(WindowProgramChoice, ignoresTheFolderItsNameGives)
{
    const auto run = this->run(launcher(), {(decoys() / "lecport").string()});
    expectTheStubRan(run, bin() / "lecport-window", {});
}

// Started through a link that lies among the decoys: the folder that counts is that of the file
// the link leads to.
TEST_F(WindowProgramChoice, followsASymbolicLinkToItsOwnFolder)
{
    const auto run = this->run(decoys() / "link-to-lecport", {"lecport", "-x"});
    expectTheStubRan(run, bin() / "lecport-window", {"-x"});
}

// The list lacks even the program's own name, so nothing may be taken for granted about a first
// argument; the stub must still see none.
TEST_F(WindowProgramChoice, copesWithNoArgumentAtAll)
{
    const auto run = this->run(launcher(), {});
    expectTheStubRan(run, bin() / "lecport-window", {});
}

// The watch is the launcher's other program, beside the window program.
TEST_F(WindowProgramChoice, watchOptionStartsTheWatchBesideIt)
{
    // Covers the option with its value apart and in first place, and joined by "=" after other
    // options. Only argv[0] is left off: --watch itself is passed on.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"lecport", "--watch", "Port B"},
                                                      {"lecport", "--format", "csv", "--watch=Clavier"}}) {
        const auto run = this->run(launcher(), arguments);
        expectTheStubRan(run, bin() / "lecport-watch", {arguments.begin() + 1, arguments.end()});
    }
    // "--watched" merely begins like the option and must not select the watch.
    const auto window = this->run(launcher(), {"lecport", "--8255", "--watched"});
    expectTheStubRan(window, bin() / "lecport-window", {"--8255", "--watched"});
}

TEST_F(WindowProgramChoice, missingWindowProgramStopsWithAMessage)
{
    // The decoys are still in place, so falling back to any of them would show in the output
    // instead of the message.
    fs::remove(bin() / launcher::kWindowProgramName);

    const auto run = this->run(launcher(), {"lecport"});

    EXPECT_TRUE(run.exitedWith(1)) << run.output;
    EXPECT_EQ(run.output,
              "lecport : impossible d'exécuter " + (bin() / "lecport-window").string()
                  + " (ENOENT) ; le programme n'est pas lancé.\n");
}

struct KeyboardSettingCase {
    const char* name;
    std::optional<std::string> file; // none: no settings file at all
    bool direct;

    friend void PrintTo(const KeyboardSettingCase& row, std::ostream* out) { *out << row.name; }
};

class KeyboardControllerGrant : public ::testing::TestWithParam<KeyboardSettingCase> {};

// The keyboard controller's ports carry its commands, the reset line's
// among them: opened only where the settings file says "clavier = direct",
// never on a refused or missing setting.
TEST_P(KeyboardControllerGrant, onlyWhereTheSettingsFileReadsItDirectly)
{
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "lecport.conf";
    // With no text the file is not created at all, which is a different case from an empty file.
    if (GetParam().file)
        std::ofstream(file) << *GetParam().file;

    EXPECT_EQ(launcher::settingsReadKeyboardDirectly(file.string()), GetParam().direct);
}

// One bad line spoils the whole file: "clavier = direct" followed by a line that is no setting
// gives false. "directly" shows that the value must match in full, not just begin with the right
// word.
INSTANTIATE_TEST_SUITE_P(Settings, KeyboardControllerGrant,
                         ::testing::Values(KeyboardSettingCase{"direct", "clavier = direct\n", true},
                                           KeyboardSettingCase{"inputLayer", "clavier = input\n", false},
                                           KeyboardSettingCase{"refusedValue", "clavier = directly\n", false},
                                           KeyboardSettingCase{"badLineElsewhere", "clavier = direct\nnot a setting\n",
                                                               false},
                                           KeyboardSettingCase{"noSetting", "8255 = direct\n", false},
                                           KeyboardSettingCase{"noFile", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
