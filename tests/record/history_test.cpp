// SPDX-License-Identifier: MIT
//
// What the window keeps of its readings: the newest changes within its
// bound, in order however often it wrapped; the intervals it was blind in;
// a byte shown again, no change.
#include "record/history.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono_literals;

constexpr int kPortB = 1;

std::vector<PortValue> valuesOf(const record::History& history)
{
    std::vector<PortValue> values;
    for (std::size_t i = 0; i < history.size(); ++i)
        values.push_back(history[i].value);
    return values;
}

TEST(History, keepsTheNewestInOrderHoweverOftenItWraps)
{
    record::History history(3);
    history.readingStarted(kPortB, 0ms);
    for (int change = 0; change < 10; ++change)
        history.valueShown(static_cast<PortValue>(change), std::chrono::milliseconds(change));
    history.readingEnded(20ms);

    EXPECT_EQ(valuesOf(history), (std::vector<PortValue>{7, 8, 9}));
    EXPECT_EQ(history.dropped(), 7u);
    EXPECT_EQ(history[0].at, std::chrono::nanoseconds(7ms).count());
}

// A byte that differed at one read and was back at the next is shown
// again: no change; a reading's first value always is one.
TEST(History, valueShownAgainIsNoChangeButAReadingsFirst)
{
    record::History history;
    history.readingStarted(kPortB, 0ms);
    history.valueShown(0x10, 0ms);
    history.valueShown(0x10, 1ms);
    history.valueShown(0x20, 2ms);
    history.readingEnded(3ms);
    history.readingStarted(kPortB, 4ms);
    history.valueShown(0x20, 4ms);
    history.readingEnded(5ms);

    EXPECT_EQ(valuesOf(history), (std::vector<PortValue>{0x10, 0x20, 0x20}));
    EXPECT_TRUE(history[2].firstOfReading);
}

struct GapCase {
    const char* name;
    std::chrono::nanoseconds gap;
    bool blind;

    friend void PrintTo(const GapCase& row, std::ostream* out) { *out << row.name; }
};

class HistoryGap : public ::testing::TestWithParam<GapCase> {};

// Blind where the polling went more than 5 ms without a pass.
TEST_P(HistoryGap, isBlindPastFiveMilliseconds)
{
    record::History history;
    history.readingStarted(kPortB, 0ms);
    history.valueShown(0x01, 0ms);
    history.pass(1ms);
    history.pass(1ms + GetParam().gap);
    history.readingEnded(40ms);

    EXPECT_EQ(history.blinds().size(), GetParam().blind ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Gaps, HistoryGap,
                         ::testing::Values(GapCase{"fourMilliseconds", 4ms, false},
                                           GapCase{"fiveMilliseconds", 5ms, false},
                                           GapCase{"justOverFive", 5ms + 1ns, true},
                                           GapCase{"eightMilliseconds", 8ms, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(History, keepsTheNewestReadingsWithinItsBound)
{
    record::History history;
    const std::size_t offered = record::History::kReadingCapacity + 3;
    for (std::size_t n = 0; n < offered; ++n) {
        history.readingStarted(kPortB, std::chrono::milliseconds(2 * n));
        history.readingEnded(std::chrono::milliseconds(2 * n + 1));
    }

    ASSERT_EQ(history.readings().size(), record::History::kReadingCapacity);
    EXPECT_EQ(history.readings().front().start, 6'000'000);
    EXPECT_EQ(history.readings().back().start, static_cast<std::int64_t>(2 * (offered - 1)) * 1'000'000);
}

// A bench followed over the network: blind where it says, an interval
// still open grown in place, and time moving on only while it reads.
TEST(History, blindIntervalsSaidGrowInPlace)
{
    record::History history;
    history.readingStarted(kPortB, 0ms);
    history.valueShown(1, 1ms);
    history.blind(10ms, 20ms, record::History::BlindCause::BenchAway);
    history.blind(10ms, 30ms, record::History::BlindCause::BenchAway);
    history.blind(10ms, 40ms, record::History::BlindCause::ChangesMissing);

    ASSERT_EQ(history.blinds().size(), 2u);
    EXPECT_EQ(history.blinds()[0].end, 30'000'000);
    EXPECT_EQ(history.blinds()[1].cause, record::History::BlindCause::ChangesMissing);
    EXPECT_EQ(history.latest(), 40'000'000);

    history.seenUntil(50ms);
    EXPECT_EQ(history.latest(), 50'000'000);
    history.readingEnded(60ms);
    history.seenUntil(90ms);
    EXPECT_EQ(history.latest(), 60'000'000);
}

} // namespace
} // namespace lecport
