// SPDX-License-Identifier: MIT
//
// A whole watch, as the program runs it: each way to stop, what reaches the
// output and when, and what a failing output or reading leaves behind.
// Those that stop by a signal, or end with the process, run in a child.
#include "input/keyboard_bus.h"
#include "port/port_table.h"
#include "support/bound.h"
#include "support/fake_bus.h"
#include "support/fake_input.h"
#include "support/files.h"
#include "support/program_run.h"
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using support::contents;
using support::lines;
using namespace std::chrono_literals;
using watch::WatchOptions;

constexpr int kPortB = 1;

WatchOptions watching(record::Format format)
{
    WatchOptions options;
    options.port = kPortB;
    options.format = format;
    return options;
}

// What a watch wrote and said, and how it ended.
struct Watched {
    int status;
    std::string output;
    std::string messages;
};

class WatchTest : public ::testing::Test {
protected:
    fs::path file(const char* name) const { return scratch.path() / name; }

    Watched watchInto(const fs::path& path, const WatchOptions& options, PortBus& bus, watch::WatchClock& clock)
    {
        const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::FILE* messages = std::tmpfile();
        watch::RecordingFile output(descriptor, path.string());
        const int status = watch::runWatch(options, bus, clock, output, messages);
        close(descriptor);
        std::rewind(messages);
        std::string said;
        for (int c; (c = std::fgetc(messages)) != EOF;)
            said += static_cast<char>(c);
        std::fclose(messages);
        return {status, contents(path), said};
    }

    support::ScratchFolder scratch;
};

// The first value, then changes until the count: then the watch stops
// within the pass, the summary says so, and the status is 0.
TEST_F(WatchTest, countStopsAfterThatManyChangesAfterTheFirstValue)
{
    auto options = watching(record::Format::Csv);
    options.count = 2;
    support::SteppedBus bus(0x41, {{3, 0x42}, {6, 0x43}, {9, 0x44}}, 1ms);

    const Watched watched = watchInto(file("count.csv"), options, bus, bus);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    const auto rows = lines(watched.output);
    ASSERT_EQ(rows.size(), 4u) << watched.output; // the header, the first value, two changes
    EXPECT_NE(rows[3].find(",Port B,67,C,"), std::string::npos) << rows[3];
    EXPECT_NE(watched.messages.find(" et 2 changements en "), std::string::npos) << watched.messages;
}

// A port that changes at every pass still gives --count's changes and no
// more: the stop's pass, which reads once more, records nothing.
TEST_F(WatchTest, countHoldsWhenThePortChangesEveryPass)
{
    auto options = watching(record::Format::Csv);
    options.count = 2;
    support::SteppedBus bus(0x41, {{2, 0x42}, {3, 0x43}, {4, 0x44}, {5, 0x45}}, 1ms);

    const Watched watched = watchInto(file("count.csv"), options, bus, bus);

    EXPECT_EQ(lines(watched.output).size(), 4u) << watched.output; // the header, the first value, two changes
    EXPECT_NE(watched.messages.find(" et 2 changements en "), std::string::npos) << watched.messages;
}

// Each rise of PB3 is marked with its number, and the watch ends once
// the last of --triggers is recorded, with status 0 and the count.
TEST_F(WatchTest, triggersAreMarkedAndTheirCountEndsTheWatch)
{
    auto options = watching(record::Format::Csv);
    options.trigger = "PB3=r";
    options.triggers = 2;
    support::SteppedBus bus(0x00, {{3, 0x08}, {6, 0x0C}, {9, 0x04}, {12, 0x08}, {15, 0x00}, {18, 0x08}}, 1ms);

    const Watched watched = watchInto(file("triggers.csv"), options, bus, bus);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    const auto rows = lines(watched.output);
    ASSERT_EQ(rows.size(), 6u) << watched.output; // the header, the first value, four changes
    EXPECT_TRUE(rows[0].ends_with(",bits changés,déclenchement\r")) << rows[0];
    for (const auto& [row, end] : std::map<std::size_t, std::string>{
             {1, ",00000000,00,,"}, {2, ",00001000,1"}, {3, ",00000100,"}, {4, ",00001000,"}, {5, ",00001100,2"}})
        EXPECT_TRUE(rows[row].ends_with(end + "\r")) << "row " << row << ": " << rows[row];
    EXPECT_NE(watched.messages.find(" 2 déclenchements (PB3=r)."), std::string::npos) << watched.messages;
}

// The passes a watch's summary counts.
unsigned long long passesSaid(const std::string& messages)
{
    return std::stoull(messages.substr(messages.find(" : ") + 3));
}

// Port B and Port C in one reading: a change is a pass where either byte
// differs, one row with both bytes and each one's changed bits, however
// the two move; a trigger on one port's line fires while the other holds.
// Each pass reads both and writes the mode word once, as one port's does.
TEST_F(WatchTest, twoPortsAreOneChangeAPassWithBothBytes)
{
    auto options = watching(record::Format::Csv);
    options.secondPort = 2;
    options.count = 3;
    options.trigger = "PC4=r";
    support::SteppedBus bus(0x00, {{3, 0x01}, {7, 0x03}}, 1ms);
    bus.alsoStep(0x242, 0x00, {{5, 0x10}, {7, 0x11}, {9, 0x00}});

    const Watched watched = watchInto(file("two.csv"), options, bus, bus);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    const auto rows = lines(watched.output);
    ASSERT_EQ(rows.size(), 5u) << watched.output; // the header, the first value, three changes
    EXPECT_TRUE(rows[0].starts_with("heure,secondes,décimal Port B,")) << rows[0];
    for (const auto& [row, end] : std::map<std::size_t, std::string>{
             {1, ",0.000000,0,,00000000,00,,0,,00000000,00,,"},
             {2, ",0.002000,1,\u2401,00000001,01,00000001,0,,00000000,00,00000000,"},
             {3, ",0.004000,1,\u2401,00000001,01,00000000,16,\u2410,00010000,10,00010000,1"},
             {4, ",0.006000,3,\u2403,00000011,03,00000010,17,\u2411,00010001,11,00000001,"}})
        EXPECT_TRUE(rows[row].ends_with(end + "\r")) << "row " << row << ": " << rows[row];
    const unsigned long long passes = passesSaid(watched.messages);
    EXPECT_EQ(bus.writes(kControlRegister, kModeWord), passes + 1) << watched.messages;
    EXPECT_EQ(bus.reads(0x242), passes) << watched.messages;
}

// The pass that finds the stop still reads the first port, and where that
// changed, the second too: the change is recorded whole.
TEST_F(WatchTest, theStopsOwnPassRecordsBothBytes)
{
    auto options = watching(record::Format::Csv);
    options.secondPort = 2;
    options.duration = 10ms;
    support::SteppedBus bus(0x00, {{12, 0x05}}, 1ms);
    bus.alsoStep(0x242, 0x20, {});

    const Watched watched = watchInto(file("stop.csv"), options, bus, bus);

    const auto rows = lines(watched.output);
    ASSERT_EQ(rows.size(), 3u) << watched.output;
    EXPECT_TRUE(rows[2].ends_with(",0.011000,5,\u2405,00000101,05,00000101,32, ,00100000,20,00000000\r")) << rows[2];
    EXPECT_EQ(bus.writes(kControlRegister, kModeWord), passesSaid(watched.messages) + 1) << watched.messages;
}

// The recording ends where the duration does: the VCD's final time.
TEST_F(WatchTest, durationStopsAndTheVcdEndsAtItsTime)
{
    auto options = watching(record::Format::Vcd);
    options.duration = 10ms;
    support::SteppedBus bus(0x41, {{4, 0x40}}, 1ms);

    const Watched watched = watchInto(file("duration.vcd"), options, bus, bus);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    const auto written = lines(watched.output);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), "#11000") << watched.output; // the pass that found the deadline, then its read
    EXPECT_NE(watched.output.find("#3000\n0!\n"), std::string::npos) << watched.output;
}

// A paced watch passes on its rate's grid from the first pass: a pass the
// machine was busy in delays neither the grid nor the next pass, and no
// burst follows to catch up. The mode word goes out on every pass still.
TEST_F(WatchTest, rateKeepsThePassesOnItsGridHoweverLateOneIs)
{
    auto options = watching(record::Format::Csv);
    options.rate = 1000;
    options.duration = 20ms;
    support::SteppedBus bus(0x41, {{12, 0x42}}, 10us);
    bus.longer[6] = 2500us;
    std::vector<std::chrono::nanoseconds> writes; // each write's start, from the first
    for (unsigned long long write = 1; write <= 30; ++write)
        bus.at[write] = [&bus, &writes, write] {
            const auto step = write == 6 ? 2500us : 10us;
            writes.push_back(bus.now().time_since_epoch() - step);
        };

    const Watched watched = watchInto(file("paced.csv"), options, bus, bus);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    ASSERT_GE(writes.size(), 10u);
    for (std::size_t pass = 1; pass < writes.size(); ++pass) {
        EXPECT_EQ((writes[pass] - 10us) % 1ms, 0ns) << "pass " << pass << " is off the grid";
        EXPECT_GE(writes[pass] - writes[pass - 1], 1ms) << "pass " << pass << " came in a burst";
    }
    EXPECT_EQ(writes[6] - writes[5], 3ms) << "the late pass did not go on at the grid's next time";
    EXPECT_NE(watched.messages.find("le plus long intervalle entre deux passages : 3,490 ms"), std::string::npos)
        << watched.messages;
}

// A clock that moves on 10 µs each time it is read, as a pass costs, and
// by as long as the watch sleeps or is told.
class ManualClock final : public watch::WatchClock {
public:
    std::chrono::steady_clock::time_point now() override { return at += 10us; }
    record::WallTime wallNow() override { return record::WallTime(std::chrono::seconds(1797451445)); }
    void sleepUntil(std::chrono::steady_clock::time_point when) override { at = std::max(at, when); }

    std::chrono::steady_clock::time_point at;
};

// Through the input layer there is nothing to poll: "Clavier" waits for the
// kernel's next event between passes, a few passes a second while no key
// comes, and still records every byte in its turn.
TEST_F(WatchTest, clavierThroughTheInputLayerWaitsForTheKernel)
{
    std::vector<std::string> log;
    support::FakeBus others;
    support::FakeInput inputs(log);
    input::KeyboardBus bus(others, inputs);
    ManualClock clock;
    int waits = 0;
    inputs.onWait = [&](std::chrono::nanoseconds within) {
        clock.at += within;
        if (++waits == 5)
            inputs.batches.push_back(
                support::joined({support::keyReport(0x1E, KEY_A, 1), support::keyReport(0x1E, KEY_A, 0)}));
    };
    auto options = watching(record::Format::Csv);
    options.port = 0;
    options.duration = 1s;

    const Watched watched = watchInto(file("clavier.csv"), options, bus, clock);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    const auto rows = lines(watched.output);
    ASSERT_EQ(rows.size(), 4u) << watched.output; // the header, the first value, press and release
    EXPECT_NE(rows[2].find(",Clavier,30,"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find(",Clavier,158,"), std::string::npos) << rows[3];
    EXPECT_LE(waits, 20) << "it waited in slices far shorter than the longest wait";
    EXPECT_LE(std::stoull(watched.messages.substr(watched.messages.find(" : ") + 3)), 20u) << watched.messages;
}

// The longest interval between two passes is the shortest pulse that may
// have gone unseen: a pass the machine was busy in shows in the summary.
TEST_F(WatchTest, summaryGivesTheLongestIntervalBetweenTwoPasses)
{
    auto options = watching(record::Format::Text);
    options.count = 1;
    support::SteppedBus bus(0x41, {{8, 0x42}}, 10us);
    bus.longer[5] = 5ms;

    const Watched watched = watchInto(file("summary.txt"), options, bus, bus);

    EXPECT_NE(watched.messages.find("le plus long intervalle entre deux passages : 5,000 ms"), std::string::npos)
        << watched.messages;
    EXPECT_NE(watched.messages.find("passages par seconde"), std::string::npos) << watched.messages;
}

// Nothing was read, so nothing is recorded: not even the header.
TEST_F(WatchTest, refusedReadingSaysWhatTheWindowsBoxSaysAndWritesNothing)
{
    support::FakeBus bus;
    bus.failAccess(1, "Accès au port 0x0243 refusé.");
    watch::SystemClock clock;

    const Watched watched = watchInto(file("refused.csv"), watching(record::Format::Csv), bus, clock);

    EXPECT_EQ(watched.status, watch::kReadingFailed);
    EXPECT_EQ(watched.messages, "lecport : Instruction privilégiée. Accès au port 0x0243 refusé.\n");
    EXPECT_EQ(watched.output, "");
}

// Port B holds 0x41; one read gives 0x42, the next 0x41 again, which the
// polling shows: no change. Then 0x43 for good, the one change counted.
TEST_F(WatchTest, pulseSeenByOneReadIsCountedNotRecorded)
{
    auto options = watching(record::Format::Csv);
    options.count = 1;
    support::FakeBus bus;
    bus.script(0x0241, {0x41, 0x42, 0x41, 0x43, 0x43});
    watch::SystemClock clock;

    const Watched watched = watchInto(file("pulse.csv"), options, bus, clock);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    const auto rows = lines(watched.output);
    ASSERT_EQ(rows.size(), 3u) << watched.output;
    EXPECT_NE(rows[1].find(",Port B,65,A,01000001,41,\r"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",Port B,67,C,01000011,43,00000010\r"), std::string::npos) << rows[2];
    EXPECT_NE(watched.messages.find(" et 1 changements en "), std::string::npos) << watched.messages;
    EXPECT_NE(watched.messages.find("; 1 impulsions vues par une seule lecture"), std::string::npos)
        << watched.messages;
}

// At 1 ms a tick, a change every 300 µs for 2 s: each tick holds the value
// at its end, at its own time, and the file ends at the stop's; the summary
// tells how many changes had no time of their own.
TEST_F(WatchTest, coarseTimescaleKeepsTheVcdsTimesOnTheClock)
{
    auto options = watching(record::Format::Vcd);
    options.timescale = record::Timescale::OneMillisecond;
    options.duration = 2s;
    std::map<unsigned long long, PortValue> values;
    for (unsigned long long write = 2; write < 8000; ++write)
        values[write] = static_cast<PortValue>(write & 1);
    support::SteppedBus bus(0x00, values, 300us);

    const Watched watched = watchInto(file("coarse.vcd"), options, bus, bus);

    EXPECT_EQ(watched.status, watch::kStopped) << watched.messages;
    long long latest = -1;
    for (const std::string& line : lines(watched.output))
        if (line.starts_with("#")) {
            const long long tick = std::stoll(line.substr(1));
            EXPECT_GT(tick, latest) << "times must go up";
            latest = tick;
        }
    EXPECT_EQ(latest, 2000) << "the stop's time: 2 s after the first value, and the pass that found it";
    EXPECT_NE(watched.messages.find(" changements tombés dans une même unité de temps du VCD"), std::string::npos)
        << watched.messages;
}

TEST_F(WatchTest, fullDiskIsNamedWithItsCause)
{
    support::SteppedBus bus(0x41, {}, 1ms);
    std::FILE* messages = std::tmpfile();
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);

    watch::RecordingFile output(full, "/dev/full");
    const int status = watch::runWatch(watching(record::Format::Text), bus, bus, output, messages);

    close(full);
    std::rewind(messages);
    char said[512] = {};
    (void)!std::fread(said, 1, sizeof said - 1, messages);
    std::fclose(messages);
    EXPECT_EQ(status, watch::kOutputFailed);
    EXPECT_NE(std::string(said).find("/dev/full ne peut plus être écrit : le disque est plein (ENOSPC)"),
              std::string::npos)
        << said;
}

// The program's command line and its --output file: an earlier file is
// kept unless --force, a refused file is status 4 and a bad option 2, and
// a reading refused before its first value leaves no file behind.
struct ProgramCase {
    const char* name;
    std::vector<std::string> options; // after --watch "Port B" --output FILE
    bool earlierFile;
    bool refused; // the bus refuses its first access
    int status;
    std::string mention; // in the messages
    std::optional<std::string> fileStartsWith; // none: no file
};

void PrintTo(const ProgramCase& row, std::ostream* out)
{
    *out << row.name;
}

class WatchProgram : public WatchTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(WatchProgram, keepsWhatWasThereAndSaysWhy)
{
    const auto& row = GetParam();
    const fs::path path = file("recording.txt");
    if (row.earlierFile)
        std::ofstream(path) << "earlier\n";
    std::vector<std::string> arguments{"lecport-watch", "--watch", "Port B", "--output", path.string()};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    support::SteppedBus stepped(0x41, {}, 1ms);
    support::FakeBus refusing;
    refusing.failAccess(1, "Accès au port 0x0243 refusé.");
    std::FILE* messages = std::tmpfile();

    const int status =
        watch::watchProgram(arguments, row.refused ? static_cast<PortBus&>(refusing) : stepped, stepped, -1, messages);

    std::rewind(messages);
    std::string said;
    for (int c; (c = std::fgetc(messages)) != EOF;)
        said += static_cast<char>(c);
    std::fclose(messages);
    EXPECT_EQ(status, row.status) << said;
    EXPECT_NE(said.find(row.mention), std::string::npos) << said;
    if (row.fileStartsWith)
        EXPECT_TRUE(contents(path).starts_with(*row.fileStartsWith)) << contents(path);
    else
        EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Options, WatchProgram,
    ::testing::Values(
        ProgramCase{"earlierFileKeptWithoutForce",
                    {"--count", "0"},
                    true,
                    false,
                    watch::kOutputFailed,
                    "existe déjà",
                    "earlier\n"},
        ProgramCase{"earlierFileReplacedWithForce",
                    {"--count", "0", "--force"},
                    true,
                    false,
                    watch::kStopped,
                    "passages par seconde",
                    "2026-12-1"},
        ProgramCase{"newFile", {"--count", "0"}, false, false, watch::kStopped, "passages par seconde", "2026-12-1"},
        ProgramCase{"badOption", {"--count", "x"}, true, false, watch::kBadOptions, "« x »", "earlier\n"},
        ProgramCase{"refusedReadingLeavesNoFile",
                    {},
                    false,
                    true,
                    watch::kReadingFailed,
                    "Instruction privilégiée.",
                    std::nullopt},
        ProgramCase{"refusedReadingKeepsTheFileItWasToReplace",
                    {"--force"},
                    true,
                    true,
                    watch::kReadingFailed,
                    "Instruction privilégiée.",
                    "earlier\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that changes at every read: each pass has a change to record.
class EverChangingBus final : public PortBus {
public:
    PortValue read(PortAddress) override { return next_++; }
    void write(PortAddress, PortValue) override {}

private:
    PortValue next_ = 0;
};

// A child that watches a port until something stops it, through the real
// clock, or one that stands still; a port that never changes, or one that
// changes at every pass.
enum class Clock { Real, Still };
enum class Port { Still, EverChanging };

pid_t startWatching(const WatchOptions& options, int output, int messages, Clock clock = Clock::Real,
                    Port port = Port::Still)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    alarm(support::kTestBoundSeconds);
    std::FILE* said = fdopen(messages, "w");
    support::SteppedBus still(0x41, {}, 0ns);
    EverChangingBus changing;
    watch::SystemClock real;
    watch::WatchClock& clockRead = clock == Clock::Real ? static_cast<watch::WatchClock&>(real) : still;
    PortBus& bus = port == Port::Still ? static_cast<PortBus&>(still) : changing;
    watch::RecordingFile recording(output, "the test's output");
    const int status = watch::runWatch(options, bus, clockRead, recording, said);
    std::fflush(said);
    _exit(status);
}

// Waits, within the bound, until the file holds the text.
bool waitFor(const fs::path& path, const std::string& text)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (contents(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

int exitStatusOf(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A stop must come at once: a child still there after this is ended, and
// the test fails with what it waited for.
constexpr auto kStopBound = 10s;

std::optional<int> exitStatusWithin(pid_t child, std::chrono::seconds bound)
{
    for (auto waited = 0ms; waited < bound; waited += 10ms) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(10ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return std::nullopt;
}

// The process's state as /proc gives it: 'R' running, 'S' asleep in a call.
char stateOf(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : '?';
}

struct SignalCase {
    const char* name;
    int signal;

    friend void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }
};

const auto kStopSignals =
    ::testing::Values(SignalCase{"interrupt", SIGINT}, SignalCase{"terminate", SIGTERM}, SignalCase{"hangUp", SIGHUP});
const auto kSignalName = [](const auto& info) { return std::string(info.param.name); };

class StopSignal : public WatchTest, public ::testing::WithParamInterface<SignalCase> {};

// Ctrl+C, a service's stop, an SSH session that drops: the file is
// complete, the VCD's final time written, and the summary said.
TEST_P(StopSignal, leavesACompleteFile)
{
    const fs::path path = file("signal.vcd");
    const int output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const fs::path said = file("said.txt");
    const int messages = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startWatching(watching(record::Format::Vcd), output, messages);
    close(output);
    close(messages);
    ASSERT_TRUE(waitFor(path, "$end\n#0\n$dumpvars\n")) << "the first value never reached the file";

    kill(child, GetParam().signal);

    EXPECT_EQ(exitStatusOf(child), watch::kStopped);
    const auto written = lines(contents(path));
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[written.size() - 2], "$end") << "no final time after the first value";
    EXPECT_TRUE(written.back().starts_with("#")) << written.back();
    EXPECT_NE(contents(said).find("passages par seconde"), std::string::npos) << contents(said);
}

// A watch paced to a pass each 100 s is asleep almost all the time: a stop
// wakes it, and it ends with its summary at once.
TEST_P(StopSignal, endsAPacedWatchThatSleeps)
{
    const fs::path path = file("paced.vcd");
    const int output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const fs::path said = file("said.txt");
    const int messages = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto options = watching(record::Format::Vcd);
    options.rate = 0.01;
    const pid_t child = startWatching(options, output, messages);
    close(output);
    close(messages);
    ASSERT_TRUE(waitFor(path, "$dumpvars\n")) << "the first value never reached the file";
    for (int look = 0; look < 500 && stateOf(child) != 'S'; ++look)
        std::this_thread::sleep_for(10ms);

    kill(child, GetParam().signal);

    EXPECT_EQ(exitStatusWithin(child, kStopBound), std::optional(watch::kStopped)) << contents(said);
    EXPECT_TRUE(lines(contents(path)).back().starts_with("#")) << contents(path);
    EXPECT_NE(contents(said).find("lecport : 1 passages"), std::string::npos) << contents(said);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, kStopSignals, kSignalName);

// Where the watch's output goes to a pipe that nobody reads, as a terminal
// paused with Ctrl+S or a stalled SSH link: the stop ends the watch all the
// same, with its summary, whether it comes while a write waits or between
// two, before the last one.
struct StalledCase {
    const char* name;
    SignalCase stop;
    bool whileWriting;

    friend void PrintTo(const StalledCase& row, std::ostream* out) { *out << row.name; }
};

class StalledReader : public WatchTest, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledReader, stopEndsTheWatchAtOnce)
{
    const auto& row = GetParam();
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const fs::path said = file("said.txt");
    const int messages = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The pipe's write end as a description of its own: the test fills it
    // without waiting, and the watch's writes still wait.
    const int filler = open(("/proc/self/fd/" + std::to_string(channel[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const pid_t child =
        startWatching(watching(row.whileWriting ? record::Format::Text : record::Format::Vcd), channel[1], messages,
                      Clock::Real, row.whileWriting ? Port::EverChanging : Port::Still);
    close(channel[1]);
    close(messages);
    // A test that fails before the stop leaves no child behind.
    pid_t running = child;
    const std::unique_ptr<pid_t, void (*)(pid_t*)> reaped(&running, [](pid_t* left) {
        if (*left > 0 && kill(*left, SIGKILL) == 0)
            waitpid(*left, nullptr, 0);
    });
    const int capacity = fcntl(channel[0], F_GETPIPE_SZ);
    int held = 0;
    if (row.whileWriting) {
        // Full (to a page: records are not split across the pipe's pages)
        // and the watch asleep, where the only call it waits in is a write.
        for (auto waited = 0ms;
             ioctl(channel[0], FIONREAD, &held) == 0 && (held < capacity - 4096 || stateOf(child) != 'S');
             waited += 1ms) {
            ASSERT_LT(waited, kStopBound) << "the watch never waited on the full pipe: " << held << " bytes in it";
            std::this_thread::sleep_for(1ms);
        }
    } else {
        // The header and the first value read, the watch then writes
        // nothing until its stop; the pipe filled meanwhile.
        std::string seen;
        char buffer[512];
        while (seen.find("$end\n#0\n$dumpvars\n") == std::string::npos || !seen.ends_with("$end\n")) {
            const ssize_t n = read(channel[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0) << "the watch wrote no first value: " << seen;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string block(4096, '.');
        while (write(filler, block.data(), block.size()) > 0) {}
        const char one = '.';
        while (write(filler, &one, 1) > 0) {}
    }

    kill(child, row.stop.signal);

    const auto status = exitStatusWithin(child, kStopBound);
    running = 0;
    close(filler);
    close(channel[0]);
    ASSERT_TRUE(status) << "the watch was still there " << kStopBound.count() << " s after the stop";
    EXPECT_EQ(*status, watch::kStopped);
    EXPECT_NE(contents(said).find("passages par seconde"), std::string::npos) << contents(said);
    EXPECT_NE(contents(said).find("la sortie ne prenait plus rien"), std::string::npos) << contents(said);
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledReader,
                         ::testing::Values(StalledCase{"interruptWhileWriting", {"interrupt", SIGINT}, true},
                                           StalledCase{"terminateWhileWriting", {"terminate", SIGTERM}, true},
                                           StalledCase{"hangUpWhileWriting", {"hangUp", SIGHUP}, true},
                                           StalledCase{"interruptBeforeTheLastWrite", {"interrupt", SIGINT}, false},
                                           StalledCase{"terminateBeforeTheLastWrite", {"terminate", SIGTERM}, false},
                                           StalledCase{"hangUpBeforeTheLastWrite", {"hangUp", SIGHUP}, false}),
                         kSignalName);

// A pipe gets each change at once, as a terminal does: whoever reads it
// sees the first value while the watch runs, whose clock stands still, so
// that no batch's delay can have sent it.
TEST_F(WatchTest, pipeGetsEachChangeAtOnce)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = startWatching(watching(record::Format::Text), channel[1], quiet, Clock::Still);
    close(channel[1]);
    close(quiet);

    std::string seen;
    char buffer[256];
    while (seen.find('\n') == std::string::npos) {
        const ssize_t n = read(channel[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    const bool stillRunning = waitpid(child, nullptr, WNOHANG) == 0;
    kill(child, SIGTERM);
    exitStatusOf(child);
    close(channel[0]);

    EXPECT_NE(seen.find("  Port B  65  A  01000001  41\n"), std::string::npos) << seen;
    EXPECT_TRUE(stillRunning);
}

// | head -3: the reader goes away, and the watch ends quietly.
TEST_F(WatchTest, readerThatGoesAwayEndsTheWatchQuietly)
{
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    close(channel[0]);
    const fs::path said = file("said.txt");
    const int messages = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t child = startWatching(watching(record::Format::Text), channel[1], messages);
    close(channel[1]);
    close(messages);

    EXPECT_EQ(exitStatusOf(child), watch::kStopped);
    EXPECT_EQ(contents(said), "");
}

// A regular file is written in batches, but none waits more than 100 ms:
// a watch killed outright 300 ms into its reading, on a clock that moves
// 10 ms a pass, has lost nothing older.
TEST_F(WatchTest, regularFileHasEachChangeWithinAHundredMilliseconds)
{
    const fs::path path = file("killed.csv");
    const pid_t child = fork();
    if (child == 0) {
        alarm(support::kTestBoundSeconds);
        support::SteppedBus bus(0x41, {}, 10ms);
        bus.at[30] = [] { raise(SIGKILL); };
        watch::RecordingFile output(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), path.string());
        _exit(watch::runWatch(watching(record::Format::Csv), bus, bus, output, stderr));
    }

    EXPECT_EQ(exitStatusOf(child), 128 + SIGKILL);
    EXPECT_NE(contents(path).find(",Port B,65,A,01000001,41,\r\n"), std::string::npos) << contents(path);
}

// The file may grow no more (here its size limit, as a full disk would
// stop it): it keeps whole rows only, never less than it held before, and
// the watch says why. The program ignores SIGXFSZ itself.
struct FailedWriteCase {
    const char* name;
    std::string earlier; // what the file held before
    int openFlags;

    friend void PrintTo(const FailedWriteCase& row, std::ostream* out) { *out << row.name; }
};

class FailedWrite : public WatchTest, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWrite, leavesTheFileUpToItsLastWholeRecord)
{
    const auto& row = GetParam();
    const fs::path path = file("limited.csv");
    std::ofstream(path, std::ios::binary) << row.earlier;
    const fs::path said = file("said.txt");
    constexpr rlim_t kLimit = 4000;
    const pid_t child = fork();
    if (child == 0) {
        alarm(support::kTestBoundSeconds);
        const rlimit limit{kLimit, kLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::FILE* messages = std::fopen(said.c_str(), "w");
        std::map<unsigned long long, PortValue> values;
        for (unsigned long long write = 2; write < 400; ++write)
            values[write] = static_cast<PortValue>(write);
        support::SteppedBus bus(0x00, values, 1ms);
        watch::RecordingFile output(open(path.c_str(), O_WRONLY | O_CLOEXEC | row.openFlags), path.string());
        const int status = watch::runWatch(watching(record::Format::Csv), bus, bus, output, messages);
        std::fclose(messages);
        _exit(status);
    }

    EXPECT_EQ(exitStatusOf(child), watch::kOutputFailed);
    const std::string written = contents(path);
    EXPECT_LE(written.size(), kLimit);
    ASSERT_TRUE(written.starts_with(row.earlier))
        << "what the file held before is gone: " << written.size() << " bytes left";
    const std::string recorded = written.substr(row.earlier.size());
    EXPECT_TRUE(recorded.ends_with("\r\n"))
        << "the file ends in a partial row: " << recorded.substr(recorded.size() - 40);
    EXPECT_GT(lines(recorded).size(), 5u);
    EXPECT_NE(contents(said).find(path.string() + " ne peut plus être écrit : le fichier atteint la taille la plus"),
              std::string::npos)
        << contents(said);
}

struct FullDiskCase {
    const char* name;
    std::vector<std::string> options; // after --output FILE
    const char* made; // the file the watch makes
    friend void PrintTo(const FullDiskCase& row, std::ostream* out) { *out << row.name; }
};

class FullDisk : public WatchTest, public ::testing::WithParamInterface<FullDiskCase> {};

// Nothing can be written from the start, as on a full disk: the file the
// watch made is not left behind, empty, for each start of a service.
TEST_P(FullDisk, leavesNoEmptyFileItMade)
{
    const fs::path path = file("full.csv");
    const pid_t child = fork();
    if (child == 0) {
        alarm(support::kTestBoundSeconds);
        const rlimit limit{0, 0};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::string> arguments{"lecport-watch", "--watch", "Port B",   "--format",   "csv",
                                           "--count",       "3",       "--output", path.string()};
        arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
        support::SteppedBus bus(0x41, {{2, 0x42}, {3, 0x43}, {4, 0x44}}, 1ms);
        std::FILE* messages = std::fopen(file("said.txt").c_str(), "w");
        const int status = watch::watchProgram(watch::WatchArguments(arguments), bus, bus, -1, messages);
        std::fclose(messages);
        _exit(status);
    }

    EXPECT_EQ(exitStatusOf(child), watch::kOutputFailed) << contents(file("said.txt"));
    for (const auto& entry : fs::directory_iterator(path.parent_path()))
        EXPECT_NE(entry.path().filename().string().find("full"), 0u) << entry.path() << " was left";
}

INSTANTIATE_TEST_SUITE_P(Files, FullDisk,
                         ::testing::Values(FullDiskCase{"oneFile", {}, "full.csv"},
                                           FullDiskCase{"rotated", {"--rotate", "1h"}, "full-*.csv"}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Files, FailedWrite,
                         ::testing::Values(FailedWriteCase{"newFile", "", O_TRUNC},
                                           FailedWriteCase{"appendedToEarlierRecords",
                                                           std::string(50, '.') + "\n" + std::string(2000, 'e'),
                                                           O_APPEND}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
