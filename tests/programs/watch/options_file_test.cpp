// SPDX-License-Identifier: MIT
//
// The watch's options from a file, as its service gives them: each line an
// option in its place among the arguments, and a bad line refused naming
// the file and the line.
#include "support/program_run.h"
#include "watch/options_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace lecport::watch {
namespace {

// Writes small option files, lets withOptionsFile put their lines into an argument list, and
// checks either that list or the text of a refusal. Tests that expect success look at the expanded
// arguments, and some pass them on to parseWatchOptions to see the settings they give. Tests that
// expect a refusal go through refusal(), which runs both stages and returns one string. The
// fixture's scratch folder is what ties write() and file() to the same path, and the parameterised
// suites derive from the fixture to share it.
class OptionsFile : public ::testing::Test {
protected:
    std::string write(const std::string& text) const
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // file before the path is handed on. Writing again in the same test replaces the earlier
        // text.
        std::ofstream(file()) << text;
        return file();
    }
    // Only composes the path, so a test can name a file that was not written.
    std::string file() const { return (scratch.path() / "bancb.conf").string(); }

    // What the watch says of the arguments, the file's lines in place:
    // empty where it takes them.
    std::string refusal(const std::vector<std::string>& arguments) const
    {
        const auto read = withOptionsFile(arguments);
        if (const auto* bad = std::get_if<BadOptions>(&read))
            return bad->reason;
        const auto& expanded = std::get<WatchArguments>(read);
        const auto parsed = parseWatchOptions(expanded.arguments);
        // The parser is given a flat list with no trace of the file, so whereRefused also takes
        // the expansion to word the refusal. That is how « rate = vite » on a second line comes
        // out as "FILE, ligne 2".
        if (const auto* bad = std::get_if<BadOptions>(&parsed))
            return whereRefused(*bad, expanded);
        return {};
    }

    support::ScratchFolder scratch;
};

TEST_F(OptionsFile, linesStandInItsPlaceAndTheCommandLineAfterWins)
{
    const std::string path = write("# the bench's B lines\n"
                                   "watch = Port B\n"
                                   "\n"
                                   "format = csv   # for the spreadsheet\n"
                                   "force = oui\n"
                                   "count = 10\n"
                                   "8255 = /dev/comedi0\n");
    const auto read = withOptionsFile({"lecport-watch", "--rate", "50", "--options", path, "--count=3"});

    // The streamed message is evaluated only when the assertion fails, so std::get<BadOptions> is
    // not reached while the other alternative is held.
    ASSERT_TRUE(std::holds_alternative<WatchArguments>(read)) << std::get<BadOptions>(read).reason;
    const auto& expanded = std::get<WatchArguments>(read);
    // The pair "--options" and its path gives way to the file's five settings, between what came
    // before and after it. Comments and the blank line vanish, the space inside "Port B" stays
    // within one argument, and « force = oui » becomes a bare switch.
    EXPECT_EQ(expanded.arguments,
              (std::vector<std::string>{"lecport-watch", "--rate", "50", "--watch=Port B", "--format=csv", "--force",
                                        "--count=10", "--8255=/dev/comedi0", "--count=3"}));
    const auto parsed = parseWatchOptions(expanded.arguments);
    ASSERT_TRUE(std::holds_alternative<WatchOptions>(parsed)) << std::get<BadOptions>(parsed).reason;
    // The parser receives --count=10 and then --count=3; the later one holds.
    EXPECT_EQ(std::get<WatchOptions>(parsed).count, 3U);
    EXPECT_TRUE(std::get<WatchOptions>(parsed).force);
}

// A service's file reads both ports of the card as the command line does,
// a line each.
TEST_F(OptionsFile, twoWatchLinesReadBothPorts)
{
    const auto read = withOptionsFile({"lecport-watch", "--options=" + write("watch = Port C\nwatch = Port B\n")});

    ASSERT_TRUE(std::holds_alternative<WatchArguments>(read)) << std::get<BadOptions>(read).reason;
    const auto parsed = parseWatchOptions(std::get<WatchArguments>(read).arguments);
    ASSERT_TRUE(std::holds_alternative<WatchOptions>(parsed)) << std::get<BadOptions>(parsed).reason;
    // The file names Port C (2) before Port B (1), yet the ports come out in ascending order.
    EXPECT_EQ(std::get<WatchOptions>(parsed).ports(), (std::vector<int>{1, 2}));
}

TEST_F(OptionsFile, forceSaidNoIsLeftOut)
{
    const auto read = withOptionsFile({"lecport-watch", "--options=" + write("watch = Port C\nforce = non\n")});

    ASSERT_TRUE(std::holds_alternative<WatchArguments>(read));
    // Comparing the whole list shows that « non » leaves neither a bare --force nor one with a
    // value.
    EXPECT_EQ(std::get<WatchArguments>(read).arguments, (std::vector<std::string>{"lecport-watch", "--watch=Port C"}));
}

struct RefusedCase {
    const char* name;
    const char* text;
    std::vector<std::string> mentions; // FILE stands for the file's path
    friend void PrintTo(const RefusedCase& row, std::ostream* out) { *out << row.name; }
};

// OptionsFile is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RefusedOptionsFile : public OptionsFile, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptionsFile, namesTheFileAndTheLine)
{
    const auto& row = GetParam();
    const std::string said = refusal({"lecport-watch", "--options", write(row.text)});

    ASSERT_FALSE(said.empty()) << "taken";
    // Each mention is copied, because the parameter is const and FILE must become this test's own
    // scratch path.
    for (std::string mention : row.mentions) {
        if (const auto at = mention.find("FILE"); at != std::string::npos)
            mention.replace(at, 4, file());
        EXPECT_NE(said.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << said;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedOptionsFile,
    ::testing::Values(
        RefusedCase{"noEquals", "watch = Port B\nrate 1000\n", {"FILE, ligne 2 : ce n'est ni un commentaire"}},
        RefusedCase{
            "unknownOption", "watch = Port B\n\nvitesse = 3\n", {"FILE, ligne 3 : « vitesse » n'est pas une option"}},
        RefusedCase{"badValue",
                    "# pace\nrate = vite\nwatch = Port B\n",
                    {"FILE, ligne 2 : la valeur de « rate » n'est pas un rythme"}},
        RefusedCase{"badPort", "watch = Port Z\n", {"FILE, ligne 1 : la valeur de « watch » n'est pas un port"}},
        RefusedCase{"forceNeitherYesNorNo", "watch = Port B\nforce = 1\n", {"FILE, ligne 2 : « force » vaut « oui »"}},
        RefusedCase{"noValue", "watch = Port B\nrate =\n", {"FILE, ligne 2 : « rate » n'a pas de valeur"}},
        RefusedCase{"optionsFileWithin", "options = /etc/passwd\n", {"FILE, ligne 1 : « options » ne se donne pas"}},
        RefusedCase{"question", "help = oui\n", {"FILE, ligne 1 : « help » ne se donne pas"}},
        RefusedCase{"optionWithItsDashes", "--watch = Port B\n", {"FILE, ligne 1 : « --watch » s'écrit sans"}},
        RefusedCase{"optionsTogether",
                    "watch = Port B\nkeep = 3\n",
                    {"avec le fichier d'options FILE : --keep ne vaut qu'avec --rotate"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SecretCase {
    const char* name;
    const char* text;
    friend void PrintTo(const SecretCase& row, std::ostream* out) { *out << row.name; }
};

class SecretInOptionsFile : public OptionsFile, public ::testing::WithParamInterface<SecretCase> {};

// A credentials file given by mistake: the refusal, which a service's
// journal keeps, names the line and its key, never what it holds.
TEST_P(SecretInOptionsFile, isRefusedWithoutItsValue)
{
    const std::string said = refusal({"lecport-watch", "--options", write(GetParam().text)});

    ASSERT_FALSE(said.empty()) << "taken";
    // Every row's secret begins with this text, so a refusal quoting only the start of the value
    // fails too.
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
    EXPECT_NE(said.find(file() + ", ligne "), std::string::npos) << said;
}

// The secret stands in turn as the value of an unknown key, as a whole line without « = », and as
// a bad value of two known options.
INSTANTIATE_TEST_SUITE_P(Lines, SecretInOptionsFile,
                         ::testing::Values(SecretCase{"credentialsFile",
                                                      "utilisateur = banc\nmot-de-passe = s3cret-Pa55\n"},
                                           SecretCase{"lineWithoutEquals", "watch = Port B\ns3cret-Pa55\n"},
                                           SecretCase{"badValueOfAnOption", "watch = Port B\nrate = s3cret-Pa55\n"},
                                           SecretCase{"badValueOfAPort", "watch = s3cret-Pa55\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever option the table has, a file gives it as the command line would,
// a switch by « oui », unless the table keeps it from files.
TEST_F(OptionsFile, givesEveryOptionOfTheTableThatFilesMayGive)
{
    // Walking the program's own table covers an option added later without a new row here. The
    // value "x" need not be valid for its option, since only the expansion runs, not the parser.
    for (const OptionRow& row : watchOptions()) {
        const auto read = withOptionsFile(
            {"lecport-watch", "--options", write(row.name + " = " + (row.takesValue() ? "x" : "oui") + "\n")});

        if (!row.inOptionsFile) {
            EXPECT_TRUE(std::holds_alternative<BadOptions>(read)) << row.name << " was taken";
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<WatchArguments>(read))
            << row.name << ": " << std::get<BadOptions>(read).reason;
        // The options file comes last on the command line, so its single line must be the last
        // argument: "--name=x" for an option with a value, "--name" for a switch.
        EXPECT_EQ(std::get<WatchArguments>(read).arguments.back(), "--" + row.name + (row.takesValue() ? "=x" : ""));
    }
}

// A value may hold its own « = », as a trigger's does.
TEST_F(OptionsFile, valueIsWhatFollowsTheFirstEquals)
{
    const auto read = withOptionsFile({"lecport-watch", "--options", write("trigger = PB3=r,B&0x0F=0x05\n")});

    ASSERT_TRUE(std::holds_alternative<WatchArguments>(read)) << std::get<BadOptions>(read).reason;
    EXPECT_EQ(std::get<WatchArguments>(read).arguments.back(), "--trigger=PB3=r,B&0x0F=0x05");
}

TEST_F(OptionsFile, thatCannotBeReadIsRefusedByName)
{
    // Nothing has been written yet in this test, so the path leads to no file.
    EXPECT_EQ(refusal({"lecport-watch", "--options", file()}), "le fichier d'options " + file() + " n'existe pas.");
    EXPECT_NE(refusal({"lecport-watch", "--options", scratch.path().string()}).find("(un dossier)"), std::string::npos);
    EXPECT_NE(refusal({"lecport-watch", "--options"}).find("--options attend le chemin"), std::string::npos);
    const std::string path = write("watch = Port B\n");
    // The file itself is valid, so the refusal can only come from giving it twice.
    EXPECT_NE(refusal({"lecport-watch", "--options", path, "--options", path}).find("qu'une fois"), std::string::npos);
}

} // namespace
} // namespace lecport::watch
