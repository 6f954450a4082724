// SPDX-License-Identifier: MIT
//
// A whole watch, as the program runs it: each way to stop, what reaches the
// output and when, and what a failing output or reading leaves behind.
// Those that stop by a signal, or end with the process, run in a child.
#include "port/port_table.h"
#include "support/bound.h"
#include "support/fake_bus.h"
#include "support/program_run.h"
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using watch::WatchOptions;

constexpr int kPortB = 1;

std::string contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        found.push_back(line);
    return found;
}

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
        const int output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::FILE* messages = std::tmpfile();
        const int status = watch::runWatch(options, bus, clock, output, path.string(), messages);
        close(output);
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

TEST_F(WatchTest, refusedReadingSaysWhatTheWindowsBoxSaysAndLeavesAValidFile)
{
    support::FakeBus bus;
    bus.failAccess(1, "Accès au port 0x0243 refusé.");
    watch::SystemClock clock;

    const Watched watched = watchInto(file("refused.csv"), watching(record::Format::Csv), bus, clock);

    EXPECT_EQ(watched.status, watch::kReadingFailed);
    EXPECT_EQ(watched.messages, "lecport : Instruction privilégiée. Accès au port 0x0243 refusé.\n");
    EXPECT_EQ(lines(watched.output).size(), 1u) << watched.output; // the header
}

TEST_F(WatchTest, fullDiskIsNamedWithItsCause)
{
    support::SteppedBus bus(0x41, {}, 1ms);
    std::FILE* messages = std::tmpfile();
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);

    const int status = watch::runWatch(watching(record::Format::Text), bus, bus, full, "/dev/full", messages);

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

// A child that watches a port that never changes until something stops it,
// through the real clock, or one that stands still.
enum class Clock { Real, Still };

pid_t startWatching(const WatchOptions& options, int output, int messages, Clock clock = Clock::Real)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    alarm(support::kTestBoundSeconds);
    std::FILE* said = fdopen(messages, "w");
    support::SteppedBus still(0x41, {}, 0ns);
    watch::SystemClock real;
    watch::WatchClock& clockRead = clock == Clock::Real ? static_cast<watch::WatchClock&>(real) : still;
    const int status = watch::runWatch(options, still, clockRead, output, "the test's output", said);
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

struct SignalCase {
    const char* name;
    int signal;

    friend void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }
};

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

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(SignalCase{"interrupt", SIGINT}, SignalCase{"terminate", SIGTERM},
                                           SignalCase{"hangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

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
// a watch killed outright has lost nothing older.
TEST_F(WatchTest, regularFileHasEachChangeWithinAHundredMilliseconds)
{
    const fs::path path = file("killed.csv");
    const int output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = startWatching(watching(record::Format::Csv), output, quiet);
    close(output);
    close(quiet);

    const bool flushed = waitFor(path, ",Port B,65,A,01000001,41,\r\n");
    kill(child, SIGKILL);
    exitStatusOf(child);

    EXPECT_TRUE(flushed) << contents(path);
}

// The file may grow no more (here its size limit, as a full disk would
// stop it): it keeps whole rows only, and the watch says why.
TEST_F(WatchTest, failedWriteLeavesTheFileUpToItsLastWholeRecord)
{
    const fs::path path = file("limited.csv");
    const fs::path said = file("said.txt");
    const pid_t child = fork();
    if (child == 0) {
        alarm(support::kTestBoundSeconds);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int output = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::FILE* messages = std::fopen(said.c_str(), "w");
        std::map<unsigned long long, PortValue> values;
        for (unsigned long long write = 2; write < 200; ++write)
            values[write] = static_cast<PortValue>(write);
        support::SteppedBus bus(0x00, values, 1ms);
        const int status = watch::runWatch(watching(record::Format::Csv), bus, bus, output, path.string(), messages);
        std::fclose(messages);
        _exit(status);
    }

    EXPECT_EQ(exitStatusOf(child), watch::kOutputFailed);
    const std::string written = contents(path);
    EXPECT_LE(written.size(), 1000u);
    EXPECT_TRUE(written.ends_with("\r\n")) << "the file ends in a partial row: " << written.substr(written.size() - 40);
    EXPECT_GT(lines(written).size(), 5u);
    EXPECT_NE(contents(said).find(path.string() + " ne peut plus être écrit : le fichier atteint la taille la plus"),
              std::string::npos)
        << contents(said);
}

} // namespace
} // namespace lecport
