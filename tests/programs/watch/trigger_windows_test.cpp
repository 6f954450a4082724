// SPDX-License-Identifier: MIT
//
// Only the windows around triggers: each change within [trigger - pre,
// trigger + post] in its window's file and none outside, windows that
// overlap made one, --holdoff and --triggers exact, and each file whole.
#include "support/files.h"
#include "support/program_run.h"
#include "support/stepped_bus.h"
#include "watch/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace lecport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::contents;
using support::lines;
using watch::WatchOptions;

constexpr int kPortB = 1;
constexpr int kPortC = 2;

// A window's file as "ms:HEX" a record, and ":N" where trigger N fired:
// its time from the window's start, and the byte.
using Records = std::vector<std::string>;

struct WindowCase {
    const char* name;
    std::optional<std::chrono::nanoseconds> pre;
    std::optional<std::chrono::nanoseconds> post;
    std::optional<std::chrono::nanoseconds> holdoff;
    std::optional<unsigned long long> triggers;
    std::size_t preChanges;
    // The byte from each write of the mode word on, a millisecond each; the
    // first at 0 ms, write n at n - 1 ms.
    std::map<unsigned long long, PortValue> values;
    std::vector<Records> files;
    const char* said; // a part of the summary

    friend void PrintTo(const WindowCase& row, std::ostream* out) { *out << row.name; }
};

class Windows : public ::testing::TestWithParam<WindowCase> {
protected:
    Windows()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    int watch(const WatchOptions& options, support::SteppedBus& bus)
    {
        std::FILE* messages = std::tmpfile();
        watch::RecordingFile none(-1, *options.output);
        const int status = watch::runWatch(options, bus, bus, none, messages);
        std::rewind(messages);
        for (int c; (c = std::fgetc(messages)) != EOF;)
            said += static_cast<char>(c);
        std::fclose(messages);
        return status;
    }

    // The windows' files in the order they were begun, by the number
    // within their second: all come within the same second here.
    std::vector<fs::path> files() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(scratch.path()))
            found.push_back(entry.path());
        const auto nth = [](const fs::path& path) {
            const std::string name = path.stem().string(); // w-YYYYMMDD-HHMMSS[-n]
            return name.size() > 17 ? std::stoi(name.substr(18)) : 1;
        };
        std::sort(found.begin(), found.end(),
                  [&nth](const fs::path& one, const fs::path& other) { return nth(one) < nth(other); });
        return found;
    }

    // A watch of Port B into FILE's windows, PB3's rises its triggers.
    WatchOptions windowed(record::Format format, const char* file) const
    {
        WatchOptions options;
        options.port = kPortB;
        options.format = format;
        options.output = (scratch.path() / file).string();
        options.trigger = "PB3=r";
        return options;
    }

    support::ScratchFolder scratch;
    std::string said;
};

// The CSV's records: the seconds, the hexadecimal, the trigger.
Records recordsOf(const std::string& csv, std::string* firstChangedBits = nullptr)
{
    Records records;
    for (std::string row : lines(csv)) {
        if (row.starts_with("heure,"))
            continue;
        if (row.ends_with('\r'))
            row.pop_back();
        std::vector<std::string> fields;
        std::stringstream split(row);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        if (row.ends_with(','))
            fields.emplace_back();
        const long ms = std::lround(std::stod(fields.at(1)) * 1000);
        if (firstChangedBits && records.empty())
            *firstChangedBits = fields.at(7);
        records.push_back(std::to_string(ms) + ":" + fields.at(6) + (fields.at(8).empty() ? "" : ":" + fields.at(8)));
    }
    return records;
}

TEST_P(Windows, holdWhatCameAroundTheirTriggersAndNothingElse)
{
    const WindowCase& row = GetParam();
    WatchOptions options = windowed(record::Format::Csv, "w.csv");
    options.pre = row.pre;
    options.post = row.post;
    options.holdoff = row.holdoff;
    options.triggers = row.triggers;
    options.preChanges = row.preChanges;
    // Without --triggers, the watch ends when the port's changes are over.
    options.duration = 40ms;
    support::SteppedBus bus(0x00, row.values, 1ms);

    ASSERT_EQ(watch(options, bus), watch::kStopped) << said;

    std::vector<Records> written;
    for (const fs::path& file : files())
        written.push_back(recordsOf(contents(file)));
    EXPECT_EQ(written, row.files);
    EXPECT_NE(said.find(row.said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    TriggerWindows, Windows,
    ::testing::Values(
        WindowCase{"holdWhatCameAroundTheTriggerFromTheValueHeldAtItsStart",
                   3ms,
                   2ms,
                   {},
                   1,
                   watch::kPreChanges,
                   {{3, 0x01}, {5, 0x02}, {7, 0x08}, {8, 0x09}, {9, 0x0A}, {10, 0x0B}},
                   {{"0:01", "1:02", "3:08:1", "4:09", "5:0A"}},
                   "1 fenêtres écrites"},
        WindowCase{"aTriggerWithinAWindowExtendsIt",
                   2ms,
                   3ms,
                   {},
                   1,
                   watch::kPreChanges,
                   {{5, 0x08}, {6, 0x00}, {7, 0x08}, {9, 0x01}, {11, 0x02}},
                   {{"0:00", "2:08:1", "3:00", "4:08:2", "6:01"}},
                   "2 déclenchements"},
        WindowCase{"windowsWhosePreReachesBackIntoAnotherBecomeOne",
                   3ms,
                   1ms,
                   {},
                   {},
                   watch::kPreChanges,
                   {{6, 0x08}, {7, 0x00}, {8, 0x01}, {10, 0x09}, {11, 0x01}, {13, 0x00}},
                   {{"0:00", "3:08:1", "4:00", "5:01", "7:09:2", "8:01"}},
                   "1 fenêtres écrites"},
        WindowCase{"windowsApartAreFilesOfTheirOwn",
                   1ms,
                   1ms,
                   {},
                   2,
                   watch::kPreChanges,
                   {{4, 0x08}, {5, 0x00}, {10, 0x08}, {11, 0x00}, {12, 0x01}},
                   {{"0:00", "1:08:1", "2:00"}, {"0:00", "1:08:2", "2:00"}},
                   "2 fenêtres écrites"},
        WindowCase{"triggersEndsTheWatchOnceItsWindowsAreWritten",
                   1ms,
                   1ms,
                   {},
                   1,
                   watch::kPreChanges,
                   {{4, 0x08}, {5, 0x00}, {10, 0x08}, {11, 0x00}},
                   {{"0:00", "1:08:1", "2:00"}},
                   " et 2 changements en "},
        WindowCase{
            "holdoffIgnoresExactlyTheTriggersTooClose",
            1ms,
            1ms,
            5ms,
            2,
            watch::kPreChanges,
            {{3, 0x08}, {4, 0x00}, {5, 0x08}, {6, 0x00}, {8, 0x08}, {9, 0x00}, {10, 0x08}, {11, 0x00}, {12, 0x01}},
            {{"0:00", "1:08:1", "2:00"}, {"0:00", "1:08:2", "2:00"}},
            "2 autres ignorés, venus pendant le --holdoff"},
        WindowCase{"theRingsBoundKeepsTheNewestAndSaysWhatWentFirst",
                   10ms,
                   {},
                   {},
                   1,
                   2,
                   {{2, 0x01}, {3, 0x02}, {4, 0x03}, {5, 0x08}},
                   {{"0:02", "1:03", "2:08:1"}},
                   "1 d'entre elles commencent après leur --pre : --pre-changes n'en garde que 2 changements"},
        WindowCase{"aStopEndsTheOpenWindowWhole",
                   1ms,
                   1s,
                   {},
                   {},
                   watch::kPreChanges,
                   {{10, 0x08}, {20, 0x00}},
                   {{"0:00", "1:08:1", "11:00"}},
                   "1 fenêtres écrites"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --pre, the trigger is the window's first record, and its changed
// bits are those from the value before.
TEST_F(Windows, withoutPreTheTriggerBeginsTheWindowWithItsChangedBits)
{
    WatchOptions options = windowed(record::Format::Csv, "w.csv");
    options.post = 2ms;
    options.triggers = 1;
    support::SteppedBus bus(0x04, {{4, 0x0C}, {5, 0x0D}, {7, 0x0E}}, 1ms);

    ASSERT_EQ(watch(options, bus), watch::kStopped) << said;

    ASSERT_EQ(files().size(), 1u);
    std::string changed;
    EXPECT_EQ(recordsOf(contents(files()[0]), &changed), (Records{"0:0C:1", "1:0D"}));
    EXPECT_EQ(changed, "00001000");
}

// Two ports read together: a window begins with both bytes held at its
// start, and a trigger on one port's line fires while the other holds.
TEST_F(Windows, ofTwoPortsBeginWithBothBytesHeldAtTheirStart)
{
    WatchOptions options = windowed(record::Format::Csv, "w.csv");
    options.secondPort = kPortC;
    options.trigger = "PC0=r";
    options.pre = 5ms;
    options.post = 1ms;
    options.triggers = 1;
    support::SteppedBus bus(0x01, {{3, 0x02}, {9, 0x03}, {11, 0x04}}, 1ms);
    bus.alsoStep(0x242, 0x00, {{2, 0x10}, {8, 0x11}});

    ASSERT_EQ(watch(options, bus), watch::kStopped) << said;

    ASSERT_EQ(files().size(), 1u);
    // The seconds, each port's hexadecimal and changed bits, the trigger.
    std::vector<std::string> records;
    for (const std::string& row : lines(contents(files()[0]))) {
        std::vector<std::string> fields;
        std::stringstream split(row.substr(0, row.size() - 1));
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field);
        if (fields.size() < 12 || fields[0] == "heure")
            continue;
        fields.resize(13);
        records.push_back(std::to_string(std::lround(std::stod(fields[1]) * 1000)) + ":" + fields[5] + "/" + fields[6]
                          + ":" + fields[10] + "/" + fields[11] + (fields[12].empty() ? "" : ":" + fields[12]));
    }
    EXPECT_EQ(records,
              (std::vector<std::string>{"0:02/:10/", "5:02/00000000:11/00000001:1", "6:03/00000001:11/00000000"}));
}

// A VCD window stands alone: every wire at #0, its final time its end.
TEST_F(Windows, aVcdWindowBeginsAtZeroAndEndsAtItsPost)
{
    WatchOptions options = windowed(record::Format::Vcd, "w.vcd");
    options.pre = 3ms;
    options.post = 2ms;
    options.triggers = 1;
    support::SteppedBus bus(0x00, {{3, 0x01}, {7, 0x08}, {10, 0x0B}}, 1ms);

    ASSERT_EQ(watch(options, bus), watch::kStopped) << said;

    ASSERT_EQ(files().size(), 1u);
    const std::string vcd = contents(files()[0]);
    EXPECT_NE(vcd.find("#0\n$dumpvars\n1!\n"), std::string::npos) << vcd;
    EXPECT_NE(vcd.find("#3000\n0!\n1$\n1)\n#3001\n0)\n"), std::string::npos) << vcd;
    EXPECT_TRUE(vcd.ends_with("\n#5000\n")) << vcd;
}

} // namespace
} // namespace lecport
