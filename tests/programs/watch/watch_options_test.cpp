// SPDX-License-Identifier: MIT
//
// The watch's command line: what it takes, and what it refuses before any
// port is touched, saying why and what it accepts.
#include "record/formats.h"
#include "watch/watch_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono_literals;
using watch::BadOptions;
using watch::WatchOptions;

// Takes the list by value, so that the program's name can go in front without touching the row it
// came from. The result holds one of several alternatives: the options, a refusal with its reason,
// or a request for help or the version. Each test must find out which one it has before reading
// it.
watch::ParsedWatchOptions parsed(std::vector<std::string> options)
{
    // The rows list only what follows the program's name, while the parser is handed the command
    // line whole, name first. Without this, a row's first option would stand in the name's place.
    options.insert(options.begin(), "lecport-watch");
    return watch::parseWatchOptions(options);
}

// A command line that must be taken, and the options it must give. Fields that a row leaves at
// their defaults in expected are part of the claim too: the option under test must not disturb
// them.
struct GoodCase {
    const char* name;
    std::vector<std::string> options;
    WatchOptions expected;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name with it.
    // Without it, a failing row would be shown as the raw bytes of the struct.
    friend void PrintTo(const GoodCase& row, std::ostream* out) { *out << row.name; }
};

class WatchCommandLine : public ::testing::TestWithParam<GoodCase> {};

// A refusal is looked for first, so that a failure shows the parser's own reason. FAIL() returns
// from the test, so std::get is not reached with a refusal in hand; were the answer a request for
// help or the version, std::get would throw and the test would fail that way.
TEST_P(WatchCommandLine, isTakenAsItSays)
{
    const auto options = parsed(GetParam().options);

    if (const auto* bad = std::get_if<BadOptions>(&options))
        FAIL() << "refused: " << bad->reason;
    // Compares with WatchOptions's own == and reports only true or false. The row's name, not a
    // list of differing fields, tells which case went wrong.
    EXPECT_TRUE(std::get<WatchOptions>(options) == GetParam().expected);
}

// Default options for one port, given by its index and not its address: in the rows below 0 is «
// Clavier » (60H), 1 is « Port B » (241H) and 2 is « Port C » (242H).
WatchOptions of(int port)
{
    WatchOptions options;
    options.port = port;
    return options;
}

// Lets a row build its expected options within its initializer: the change is made to a copy,
// which is returned. As it is a plain function pointer, only lambdas that capture nothing can be
// passed, so their values are written out in their bodies.
WatchOptions with(WatchOptions options, void (*change)(WatchOptions&))
{
    change(options);
    return options;
}

// Each row's name becomes the end of its test's name, so names must be unique and hold only
// letters, digits and underscores. Among the rows, a port is taken by name, as 242H, as 0x60 or
// with leading zeros as 0x0241, and a decimal comma counts as a point: "2,5" seconds is 2500 ms
// and "0,5" a rate of 0.5. The smallest duration here, 0.000001, must come out as exactly 1 us;
// the refusals below include 1e-12.
INSTANTIATE_TEST_SUITE_P(
    Options, WatchCommandLine,
    ::testing::Values(
        GoodCase{"portByName", {"--watch", "Port B"}, of(1)}, GoodCase{"portByItsAddressText", {"--watch=242H"}, of(2)},
        GoodCase{"portByItsAddress", {"--watch", "0x60"}, of(0)},
        GoodCase{"portByItsAddressWithZeros", {"--watch", "0x0241"}, of(1)},
        GoodCase{
            "twoPorts", {"--watch", "Port B", "--watch=0x242"}, with(of(1), [](WatchOptions& o) { o.secondPort = 2; })},
        GoodCase{"twoPortsInTheTablesOrderWhateverTheirs",
                 {"--watch", "Port C", "--watch", "Port B", "--trigger", "PB0=1,PC7=f"},
                 with(of(1),
                      [](WatchOptions& o) {
                          // Port C was given first, yet port is 1 and secondPort is 2: the lower
                          // index comes first whatever the order on the command line.
                          o.secondPort = 2;
                          // The trigger is kept as the text given, both conditions in one string,
                          // though the parser does check it: the refusals below have a condition
                          // it cannot read and one on a port that is not watched.
                          o.trigger = "PB0=1,PC7=f";
                      })},
        GoodCase{"csvToAFile",
                 {"--watch", "Clavier", "--format", "csv", "--output", "keys.csv"},
                 with(of(0),
                      [](WatchOptions& o) {
                          o.format = record::Format::Csv;
                          o.output = "keys.csv";
                      })},
        GoodCase{"vcdInMilliseconds",
                 {"--format=vcd", "--timescale", "1ms", "--watch", "Port C", "--force"},
                 with(of(2),
                      [](WatchOptions& o) {
                          // This row also mixes --format=vcd with values given as a separate
                          // argument, and puts the port after the options about the file.
                          // --timescale is accepted only because the format is VCD.
                          o.format = record::Format::Vcd;
                          o.timescale = record::Timescale::OneMillisecond;
                          // --force is a switch: its presence sets it, and giving it a value is
                          // refused below.
                          o.force = true;
                      })},
        GoodCase{
            "countOfNone", {"--watch", "Port B", "--count", "0"}, with(of(1), [](WatchOptions& o) { o.count = 0; })},
        GoodCase{"durationWithAComma",
                 {"--watch", "Port B", "--duration", "2,5"},
                 with(of(1), [](WatchOptions& o) { o.duration = 2500ms; })},
        GoodCase{"durationOfAMicrosecond",
                 {"--watch", "Port B", "--duration", "0.000001"},
                 with(of(1), [](WatchOptions& o) { o.duration = 1us; })},
        GoodCase{"rateInHertz",
                 {"--watch", "Port B", "--rate", "1000"},
                 with(of(1), [](WatchOptions& o) { o.rate = 1000; })},
        GoodCase{"slowRateWithAComma",
                 {"--watch", "Port B", "--rate", "0,5"},
                 with(of(1), [](WatchOptions& o) { o.rate = 0.5; })},
        GoodCase{"rotateBySizeKeepingThree",
                 {"--watch", "Port B", "--output", "b.vcd", "--keep", "3", "--rotate", "10M"},
                 with(of(1),
                      [](WatchOptions& o) {
                          // The format stays at its default although the name ends in .vcd: the
                          // parser does not draw it from the extension.
                          o.output = "b.vcd";
                          // M counts in powers of two: 10M is 10 × 2^20 = 10,485,760 bytes. --keep
                          // comes before --rotate on this line, so the check that it goes with a
                          // rotation cannot depend on their order.
                          o.rotation = watch::Rotation{10ULL << 20, {}, 3};
                      })},
        GoodCase{"rotateByTheDay",
                 {"--watch", "Port B", "--output", "b.csv", "--rotate", "1d"},
                 with(of(1),
                      [](WatchOptions& o) {
                          o.output = "b.csv";
                          // A rotation goes by size or by time, and the other stays empty. One day
                          // is 24 hours, and without --keep no number of files is set.
                          o.rotation = watch::Rotation{{}, std::chrono::hours(24), {}};
                      })},
        GoodCase{"unambiguousAbbreviation",
                 {"--watch", "Port B", "--form", "csv"},
                 with(of(1), [](WatchOptions& o) { o.format = record::Format::Csv; })},
        GoodCase{"benchOfTheLongestName",
                 {"--watch", "Port B", "--publish", "mqtt://h", "--bench", std::string(64, 'b')},
                 with(of(1),
                      [](WatchOptions& o) {
                          // The publishing options are optional as a group, so they must exist
                          // before the next two lines reach into them.
                          o.publish = watch::PublishOptions{};
                          // The URL names only the host, so the port expected is 1883, the one
                          // registered for MQTT without TLS.
                          o.publish->broker = {"h", 1883, false};
                          // 64 characters is the longest name taken; the row with 65 below holds
                          // the other side of the limit.
                          o.publish->bench = std::string(64, 'b');
                      })},
        GoodCase{"triggerAndHowMany",
                 {"--trigger", "PB3=r,B&0x0F=0x05", "--triggers", "3", "--watch", "Port B"},
                 with(of(1),
                      [](WatchOptions& o) {
                          o.trigger = "PB3=r,B&0x0F=0x05";
                          o.triggers = 3;
                      })},
        GoodCase{"windowsAroundTriggers",
                 {"--watch", "Port B", "--trigger", "PB3=r", "--output", "w.vcd", "--pre", "0,5", "--post", "2",
                  "--holdoff", "1", "--pre-changes", "5000"},
                 with(of(1),
                      [](WatchOptions& o) {
                          // The options for windows depend on one another: --pre, --post and
                          // --holdoff need a trigger, --pre and --post a file, and --pre-changes
                          // needs --pre. This row gives them all at once, and the refusals below
                          // take them away one by one.
                          o.trigger = "PB3=r";
                          o.output = "w.vcd";
                          // "0,5" is half a second, read with the same decimal comma as
                          // --duration.
                          o.pre = 500ms;
                          o.post = 2s;
                          o.holdoff = 1s;
                          o.preChanges = 5000;
                      })},
        GoodCase{"triggerOnTheKeyboardsByte",
                 {"--watch", "Clavier", "--trigger", "D=0x1C"},
                 with(of(0), [](WatchOptions& o) { o.trigger = "D=0x1C"; })},
        GoodCase{
            "routesAreLeftToTheSettings", {"--8255", "/dev/comedi0", "--watch", "Port B", "--clavier=direct"}, of(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that must be refused, and pieces of text the reason must contain. Only those
// pieces are fixed, so the rest of a message can be reworded freely. They are compared byte for
// byte, so accents, « » and the kind of space all count.
struct BadCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> mentions;

    friend void PrintTo(const BadCase& row, std::ostream* out) { *out << row.name; }
};

// A fixture of its own because a parameterized one is tied to a single row type, and these rows
// carry mentions in place of expected options.
class BadWatchCommandLine : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadWatchCommandLine, isRefusedWithWhy)
{
    const auto options = parsed(GetParam().options);

    const auto* bad = std::get_if<BadOptions>(&options);
    // The pointer is null when the line was taken or answered as a question. ASSERT ends the test
    // there, before the loop would read through it.
    ASSERT_TRUE(bad) << "it was taken";
    // Expectations and not assertions, so that one run reports all the pieces a message lacks.
    for (const auto& mention : GetParam().mentions)
        EXPECT_NE(bad->reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << bad->reason;
}

// Most rows are right but for one thing, so that the reason can only be about that. Where two
// rules are broken, the mentions fix which one is reported: threePorts also repeats Port B, but
// must be told that --watch is given twice at most. An abbreviation must fit one option only: --fo
// could be --format or --force and is refused, while --form is taken above.
INSTANTIATE_TEST_SUITE_P(
    Options, BadWatchCommandLine,
    ::testing::Values(
        BadCase{"unknownPort",
                {"--watch", "Port A"},
                {"« Port A »", "« Clavier » (60H)", "« Port B » (241H)", "« Port C » (242H)", "0x241"}},
        BadCase{"portA", {"--watch", "0x240"}, {"« 0x240 »"}},
        BadCase{"clavierWithAPort", {"--watch", "Port B", "--watch", "Clavier"}, {"« Clavier » se lit seul"}},
        BadCase{"aPortWithClavier", {"--watch", "0x60", "--watch", "Port C"}, {"« Clavier » se lit seul"}},
        BadCase{"onePortTwice", {"--watch", "Port B", "--watch", "241H"}, {"« Port B » est déjà lu"}},
        BadCase{"threePorts", {"--watch", "Port B", "--watch", "Port C", "--watch", "Port B"}, {"deux fois au plus"}},
        BadCase{"noPort", {"--format", "csv"}, {"--watch attend le port"}},
        BadCase{"portMissingAtTheEnd", {"--watch"}, {"--watch attend une valeur"}},
        BadCase{"negativeCount", {"--watch", "Port B", "--count", "-1"}, {"« -1 »", "entier"}},
        BadCase{"countNotANumber", {"--watch", "Port B", "--count", "12x"}, {"« 12x »"}},
        BadCase{"unknownTimescale",
                {"--watch", "Port B", "--format", "vcd", "--timescale", "3us"},
                {"« 3us »", "1us, 10us, 100us, 1ms"}},
        BadCase{"timescaleWithoutVcd", {"--watch", "Port B", "--timescale", "1ms"}, {"--format vcd"}},
        BadCase{"unknownFormat", {"--watch", "Port B", "--format", "json"}, {"« json »", "text, csv, vcd"}},
        BadCase{"zeroDuration", {"--watch", "Port B", "--duration", "0"}, {"« 0 »", "durée"}},
        BadCase{"durationBelowAMicrosecond",
                {"--watch", "Port B", "--duration", "1e-12"},
                {"« 1e-12 »", "d'une microseconde"}},
        BadCase{"durationBeyondAnyRun", {"--watch", "Port B", "--duration", "1e300"}, {"« 1e300 »", "milliard"}},
        BadCase{"zeroRate", {"--watch", "Port B", "--rate", "0"}, {"« 0 »", "100 000"}},
        BadCase{"negativeRate", {"--watch", "Port B", "--rate", "-10"}, {"« -10 »"}},
        BadCase{"ratePastWhatAPauseKeeps", {"--watch", "Port B", "--rate", "1e6"}, {"« 1e6 »", "100 000"}},
        BadCase{"rateNotANumber", {"--watch", "Port B", "--rate", "vite"}, {"« vite »", "passages par seconde"}},
        BadCase{"rotateByABareNumber", {"--watch", "Port B", "--output", "b", "--rotate", "4096"}, {"« 4096 »", "10M"}},
        BadCase{"rotateByAnUnknownUnit", {"--watch", "Port B", "--output", "b", "--rotate", "1w"}, {"« 1w »", "1d"}},
        BadCase{"rotateWithoutAFile", {"--watch", "Port B", "--rotate", "1h"}, {"--rotate attend --output"}},
        BadCase{"rotateWithForce", {"--watch", "Port B", "--output", "b", "--rotate", "1h", "--force"}, {"--force"}},
        BadCase{"keepWithoutRotate", {"--watch", "Port B", "--output", "b", "--keep", "3"}, {"--keep ne vaut"}},
        BadCase{"keepNone", {"--watch", "Port B", "--output", "b", "--rotate", "1h", "--keep", "0"}, {"« 0 »"}},
        BadCase{"unknownOption", {"--watch", "Port B", "--verbose"}, {"« --verbose »", "--count N"}},
        BadCase{"forceWithAValue", {"--watch", "Port B", "--force=yes"}, {"--force"}},
        BadCase{"emptyOutput", {"--watch", "Port B", "--output="}, {"--output"}},
        BadCase{"argumentThatIsNoOption", {"--watch", "Port B", "csv"}, {"« csv » n'est pas une option"}},
        BadCase{"ambiguousAbbreviation", {"--watch", "Port B", "--fo", "csv"}, {"« --fo »"}},
        BadCase{"benchPastWhatTheWindowShows",
                {"--watch", "Port B", "--publish", "mqtt://h", "--bench", std::string(65, 'b')},
                {"65 caractères", "64 au plus"}},
        BadCase{"triggerUnreadable", {"--watch", "Port B", "--trigger", "PB3=x"}, {"--trigger : « PB3=x »"}},
        BadCase{"triggerOnAPortNotRead", {"--watch", "Port B", "--trigger", "PC0=1"}, {"« Port C », qu'elle ne lit"}},
        BadCase{"triggersWithoutTrigger", {"--watch", "Port B", "--triggers", "2"}, {"--triggers ne vaut qu'avec"}},
        BadCase{"noTriggers", {"--watch", "Port B", "--trigger", "PB3=r", "--triggers", "0"}, {"« 0 »", "1 ou plus"}},
        BadCase{"preWithoutTrigger", {"--watch", "Port B", "--output", "w", "--pre", "1"}, {"--pre ne vaut qu'avec"}},
        BadCase{"holdoffWithoutTrigger", {"--watch", "Port B", "--holdoff", "1"}, {"--holdoff ne vaut qu'avec"}},
        BadCase{"windowsWithoutAFile",
                {"--watch", "Port B", "--trigger", "PB3=r", "--post", "1"},
                {"--pre et --post attendent --output"}},
        BadCase{"windowsWithRotate",
                {"--watch", "Port B", "--trigger", "PB3=r", "--output", "w", "--post", "1", "--rotate", "1h"},
                {"--rotate ne vaut pas avec --pre ou --post"}},
        BadCase{"windowsWithForce",
                {"--watch", "Port B", "--trigger", "PB3=r", "--output", "w", "--pre", "1", "--force"},
                {"--force ne vaut pas avec --pre ou --post"}},
        BadCase{"preChangesWithoutPre",
                {"--watch", "Port B", "--trigger", "PB3=r", "--output", "w", "--post", "1", "--pre-changes", "10"},
                {"--pre-changes ne vaut qu'avec --pre"}},
        BadCase{"noPreChanges",
                {"--watch", "Port B", "--trigger", "PB3=r", "--output", "w", "--pre", "1", "--pre-changes", "0"},
                {"« 0 »", "100 millions"}},
        BadCase{"preNotADuration",
                {"--watch", "Port B", "--trigger", "PB3=r", "--output", "w", "--pre", "un peu"},
                {"« un peu »", "durée"}},
        BadCase{"keystrokesOverTlsWithoutCredentials",
                {"--watch", "Clavier", "--publish", "mqtts://h"},
                {"avec des identifiants (--publish-credentials)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A command line that asks for the help or the version, and which of the two answers is due.
struct QuestionCase {
    const char* name;
    std::vector<std::string> options;
    bool help; // otherwise the version

    friend void PrintTo(const QuestionCase& row, std::ostream* out) { *out << row.name; }
};

class WatchQuestion : public ::testing::TestWithParam<QuestionCase> {};

// Asked anywhere, even where a value was due, and whatever is wrong
// besides: the answer, and nothing read.
TEST_P(WatchQuestion, isAnsweredWhateverElseIsGiven)
{
    const auto options = parsed(GetParam().options);

    // Only the kind of answer is checked here; the text of the help has its own test below.
    if (GetParam().help)
        EXPECT_TRUE(std::holds_alternative<watch::HelpAsked>(options));
    else
        EXPECT_TRUE(std::holds_alternative<watch::VersionAsked>(options));
}

// Each row rules out a shortcut in the parser. --help alone comes without the port that is
// otherwise required, after --watch it must not be swallowed as the port's name, and after Port Z
// the parser must not have stopped at the bad value. --version wins over a line that could have
// started a watch.
INSTANTIATE_TEST_SUITE_P(Options, WatchQuestion,
                         ::testing::Values(QuestionCase{"helpAlone", {"--help"}, true},
                                           QuestionCase{"helpAfterTheWatchOption", {"--watch", "--help"}, true},
                                           QuestionCase{"helpAfterABadValue", {"--watch", "Port Z", "--help"}, true},
                                           QuestionCase{"version", {"--watch", "Port B", "--version"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The help names every format of the table and every port.
TEST(WatchHelp, namesEveryFormatAndPort)
{
    const std::string help = watch::watchHelp();

    // The choices are looked for with their bars and in this order, so reordering the formats or
    // the timescales in the help means changing these strings as well.
    for (const char* mention : {"--format text|csv|vcd", "« Clavier » (60H)", "« Port B » (241H)", "« Port C » (242H)",
                                "--timescale 1us|10us|100us|1ms", "man lecport"})
        EXPECT_NE(help.find(mention), std::string::npos) << "no \"" << mention << "\" in:\n" << help;
}

// --format takes every format of the table, by its name.
TEST(WatchFormats, everyFormatOfTheTableIsTaken)
{
    // Goes through the table itself, so a format added there is tried here without a new row.
    for (const record::FormatRow& row : record::formats()) {
        const auto options = parsed({"--watch", "Port B", "--format", std::string(row.name)});

        // Must stop the test, since std::get would throw on a refusal. The name is printed because
        // one test covers the whole table and would not otherwise say which format failed.
        ASSERT_TRUE(std::holds_alternative<WatchOptions>(options)) << row.name;
        EXPECT_EQ(std::get<WatchOptions>(options).format, row.format) << row.name;
    }
}

} // namespace
} // namespace lecport
