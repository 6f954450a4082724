// SPDX-License-Identifier: MIT
//
// What the programs answer before any reading or toolkit: --help and
// --version, for the window and the watch alike, through the launcher as
// a user starts them, with no display; and the window's refusal, in
// French, where it has no display to open.
#include "support/program_run.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

enum class Program { Launcher, Window, Watch };

const char* pathOf(Program program)
{
    switch (program) {
    case Program::Launcher:
        return LECPORT_LAUNCHER;
    case Program::Window:
        return LECPORT_WINDOW_PROGRAM;
    case Program::Watch:
        return LECPORT_WATCH_PROGRAM;
    }
    return "";
}

struct AnswerCase {
    const char* name;
    Program program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // nothing else: no display
    int status;
    std::vector<std::string> mentions;

    friend void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }
};

class ProgramAnswer : public ::testing::TestWithParam<AnswerCase> {};

// Whatever the toolkit would have said, it says in English with "qt." or
// of its platform: it must say nothing at all.
TEST_P(ProgramAnswer, comesAtOnceInFrenchWithoutTheToolkit)
{
    const auto& row = GetParam();
    std::vector<std::string> arguments{pathOf(row.program)};
    arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());

    const auto run = support::runProgram(pathOf(row.program), arguments, row.environment);

    EXPECT_TRUE(run.exitedWith(row.status)) << run.output;
    for (const std::string& mention : row.mentions)
        EXPECT_NE(run.output.find(mention), std::string::npos) << "no \"" << mention << "\" in:\n" << run.output;
    EXPECT_EQ(run.output.find("qt."), std::string::npos) << "the toolkit spoke: " << run.output;
    EXPECT_EQ(run.output.find("platform plugin"), std::string::npos) << "the toolkit started: " << run.output;
}

const std::vector<std::string> kNoSuchPlatform{"QT_QPA_PLATFORM=lecport-no-such-platform"};

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramAnswer,
    ::testing::Values(
        AnswerCase{"helpThroughTheLauncher",
                   Program::Launcher,
                   {"--help"},
                   {},
                   0,
                   {"Usage : lecport [--8255 VALEUR]", "« Port B » (241H)", "lecport --watch --help", "man lecport"}},
        AnswerCase{
            "versionThroughTheLauncher", Program::Launcher, {"--version"}, {}, 0, {"lecport " LECPORT_VERSION "\n"}},
        AnswerCase{"watchHelpThroughTheLauncher",
                   Program::Launcher,
                   {"--watch", "--help"},
                   {},
                   0,
                   {"Usage : lecport --watch PORT", "--format text|csv|vcd", "Codes de sortie"}},
        AnswerCase{"watchVersionThroughTheLauncher",
                   Program::Launcher,
                   {"--watch=Port B", "--version"},
                   {},
                   0,
                   {"lecport " LECPORT_VERSION "\n"}},
        AnswerCase{"optionsFileThroughTheLauncher",
                   Program::Launcher,
                   {"--options", "/nonexistent/bancb.conf"},
                   {},
                   2,
                   {"lecport : le fichier d'options /nonexistent/bancb.conf n'existe pas."}},
        AnswerCase{"windowHelpWhereThePlatformWouldFail",
                   Program::Window,
                   {"--help"},
                   kNoSuchPlatform,
                   0,
                   {"Usage : lecport"}},
        AnswerCase{"windowWithoutADisplay",
                   Program::Window,
                   {},
                   {},
                   1,
                   {"la fenêtre a besoin d'un affichage", "lecport --watch PORT", "xvfb-run lecport"}},
        AnswerCase{"watchVersion", Program::Watch, {"--version"}, {}, 0, {"lecport " LECPORT_VERSION "\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
