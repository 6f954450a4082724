// SPDX-License-Identifier: MIT
//
// What the chronogram draws, before any painting: the levels, edges and
// bytes of a known history in pixel columns, thinned where changes are
// denser than the columns, and the time axis' ticks.
#include "record/history.h"
#include "record/time_ticks.h"
#include "record/trace_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono_literals;
using record::TraceColumns;

constexpr int kPortB = 1;
constexpr int kLeft = 48;

// 40 ms over 400 columns from 48: a column a 100 µs, 10 a millisecond.
const record::PixelScale kScale{kLeft, 400, 0, std::chrono::nanoseconds(40ms).count()};

int column(std::chrono::nanoseconds at)
{
    return kScale.xAt(at.count());
}

std::vector<TraceColumns::Level> levelsOf(const TraceColumns& drawn, int bit)
{
    std::vector<TraceColumns::Level> levels;
    std::copy_if(drawn.levels.begin(), drawn.levels.end(), std::back_inserter(levels),
                 [bit](const auto& level) { return level.bit == bit; });
    std::sort(levels.begin(), levels.end(), [](const auto& one, const auto& other) { return one.from < other.from; });
    return levels;
}

std::vector<TraceColumns::Edges> edgesOf(const TraceColumns& drawn, int bit)
{
    std::vector<TraceColumns::Edges> edges;
    std::copy_if(drawn.edges.begin(), drawn.edges.end(), std::back_inserter(edges),
                 [bit](const auto& band) { return band.bit == bit; });
    return edges;
}

// Port B from 0: 0x01, then 0x03 at 10 ms, 0x02 at 20 ms; ended at 40 ms.
TEST(TraceColumns, levelsEdgesAndBytesAreWhereTheTimesSay)
{
    record::History history;
    history.readingStarted(kPortB, 0ms);
    history.valueShown(0x01, 0ms);
    history.valueShown(0x03, 10ms);
    history.valueShown(0x02, 20ms);
    history.readingEnded(40ms);

    const TraceColumns drawn = record::traceColumns(history, kScale);

    const int last = kScale.right();
    ASSERT_EQ(levelsOf(drawn, 0).size(), 2u);
    EXPECT_EQ(levelsOf(drawn, 0)[0].from, kLeft);
    EXPECT_EQ(levelsOf(drawn, 0)[0].to, column(20ms) - 1);
    EXPECT_TRUE(levelsOf(drawn, 0)[0].high);
    EXPECT_EQ(levelsOf(drawn, 0)[1].from, column(20ms) + 1);
    EXPECT_FALSE(levelsOf(drawn, 0)[1].high);
    ASSERT_EQ(edgesOf(drawn, 1).size(), 1u);
    EXPECT_EQ(edgesOf(drawn, 1)[0].from, column(10ms));
    EXPECT_EQ(edgesOf(drawn, 1)[0].to, column(10ms));
    ASSERT_EQ(levelsOf(drawn, 7).size(), 1u); // low throughout
    EXPECT_EQ(levelsOf(drawn, 7)[0].from, kLeft);
    EXPECT_EQ(levelsOf(drawn, 7)[0].to, last);
    EXPECT_FALSE(levelsOf(drawn, 7)[0].high);
    EXPECT_EQ(drawn.busEdges, (std::vector<int>{column(10ms), column(20ms)}));
    ASSERT_EQ(drawn.labels.size(), 4u);
    EXPECT_EQ(drawn.labels[1].x, column(10ms));
    EXPECT_EQ(drawn.labels[1].value, PortValue{0x03});
    EXPECT_EQ(drawn.labels.back().x, last + 1);
}

// Ten thousand edges of PB0 within a millisecond, ten columns: one band,
// and nothing drawn a change.
TEST(TraceColumns, changesDenserThanTheColumnsAreOneBand)
{
    record::History history;
    history.readingStarted(kPortB, 0ms);
    history.valueShown(0x00, 0ms);
    for (int change = 1; change <= 10'000; ++change)
        history.valueShown(static_cast<PortValue>(change & 1), 5ms + std::chrono::nanoseconds(change * 100));
    history.readingEnded(40ms);

    const TraceColumns drawn = record::traceColumns(history, kScale);

    ASSERT_EQ(edgesOf(drawn, 0).size(), 1u);
    EXPECT_EQ(edgesOf(drawn, 0)[0].from, column(5ms));
    EXPECT_EQ(edgesOf(drawn, 0)[0].to, column(6ms));
    EXPECT_EQ(levelsOf(drawn, 0).size(), 2u);
    EXPECT_LE(drawn.busEdges.size(), 11u);
}

// Port B to 10 ms, nothing, port C from 20 to 30 ms: nothing drawn between.
TEST(TraceColumns, nothingIsDrawnBetweenReadings)
{
    record::History history;
    history.readingStarted(kPortB, 0ms);
    history.valueShown(0x00, 0ms);
    history.readingEnded(10ms);
    history.readingStarted(2, 20ms);
    history.valueShown(0xFF, 20ms);
    history.readingEnded(30ms);

    const TraceColumns drawn = record::traceColumns(history, kScale);

    for (const auto& level : drawn.levels)
        EXPECT_TRUE(level.to < column(15ms) || level.from > column(15ms)) << level.from << ".." << level.to;
    ASSERT_EQ(drawn.spans.size(), 2u);
    EXPECT_EQ(drawn.spans[0].to, column(10ms));
    EXPECT_EQ(drawn.spans[1].from, column(20ms));
}

// Hatching costs the columns: a gap every 30 µs over a millisecond is one
// span, a gap of its own another, one past the plot is cut at its edge,
// and one out of view is not drawn.
TEST(BlindColumns, intervalsSharingOrTouchingAColumnAreOneSpan)
{
    using Cause = record::History::BlindCause;
    record::History history;
    history.readingStarted(kPortB, 0ms);
    for (auto at = 1000us; at < 2000us; at += 30us)
        history.blind(at, at + 10us, Cause::ChangesMissing);
    history.blind(10ms, 12ms, Cause::BenchAway);
    history.blind(39ms, 45ms, Cause::ChangesMissing);
    history.blind(50ms, 60ms, Cause::ChangesMissing);

    const auto spans = record::blindColumns(history, kScale);

    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].from, column(1000us));
    EXPECT_EQ(spans[0].to, column(2000us));
    EXPECT_EQ(spans[1].from, column(10ms));
    EXPECT_EQ(spans[1].to, column(12ms));
    EXPECT_EQ(spans[2].from, column(39ms));
    EXPECT_EQ(spans[2].to, kScale.right());
}

struct TickCase {
    const char* name;
    std::int64_t start;
    std::int64_t span;
    std::int64_t step;
    std::int64_t first;
    bool microseconds;

    friend void PrintTo(const TickCase& row, std::ostream* out) { *out << row.name; }
};

class TimeTicks : public ::testing::TestWithParam<TickCase> {};

// 400 pixels, a label 100 wide: the smallest 1, 2 or 5 times a power of
// ten that leaves it room, and the first tick at or before the start.
TEST_P(TimeTicks, leaveEachLabelItsRoom)
{
    const auto& row = GetParam();

    const record::TimeTicks ticks = record::timeTicks(row.start, row.span, 400, 100);

    EXPECT_EQ(ticks.step, row.step);
    EXPECT_EQ(ticks.first, row.first);
    EXPECT_EQ(ticks.microseconds, row.microseconds);
}

INSTANTIATE_TEST_SUITE_P(Spans, TimeTicks,
                         ::testing::Values(TickCase{"fortyMilliseconds", 3'000'000, 40'000'000, 10'000'000, 0, false},
                                           TickCase{"aHundredMicroseconds", 12'345, 100'000, 50'000, 0, true},
                                           TickCase{"justUnderAMillisecondAStep", 0, 3'600'000, 1'000'000, 0, false},
                                           TickCase{"beforeTheRunsStart", -15'000'000, 40'000'000, 10'000'000,
                                                    -20'000'000, false},
                                           TickCase{"aDay", 0, 86'400'000'000'000, 50'000'000'000'000, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
