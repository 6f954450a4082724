// SPDX-License-Identifier: MIT
//
// A bench's two histories, a port each, read as one reading of both: each
// time either changed is one change holding both bytes; a change waits
// for the other port's of the same time while it may still come.
#include "record/merged_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono_literals;
using record::Change;
using record::History;
using record::MergedChanges;

constexpr int kPortB = 1;
constexpr int kPortC = 2;

struct Byte {
    std::chrono::nanoseconds at;
    PortValue value;
};

void reading(History& history, int port, const std::vector<Byte>& bytes)
{
    history.readingStarted(port, bytes.front().at);
    for (const Byte& byte : bytes)
        history.valueShown(byte.value, byte.at);
}

std::vector<Change> all(MergedChanges& merged)
{
    std::vector<Change> changes;
    while (const auto change = merged.next())
        changes.push_back(*change);
    return changes;
}

Change both(std::chrono::nanoseconds at, PortValue b, PortValue c, bool first = false)
{
    Change change{at, {}, kPortB, b, first};
    change.secondPort = kPortC;
    change.secondValue = c;
    return change;
}

TEST(MergedChanges, aTimeEitherChangedAtIsOneChangeWithBothBytes)
{
    History portB, portC;
    reading(portB, kPortB, {{1ms, 0x01}, {3ms, 0x03}});
    reading(portC, kPortC, {{1ms, 0x10}, {2ms, 0x20}, {3ms, 0x30}});
    MergedChanges merged({portB, &portC});

    EXPECT_EQ(all(merged),
              (std::vector<Change>{both(1ms, 0x01, 0x10, true), both(2ms, 0x01, 0x20), both(3ms, 0x03, 0x30)}));
}

// Its history begins later (the other kept more): a byte not known is not
// made up.
TEST(MergedChanges, aByteNotYetKnownIsLeftOut)
{
    History portB, portC;
    reading(portB, kPortB, {{2ms, 0x02}});
    reading(portC, kPortC, {{1ms, 0x10}});
    MergedChanges merged({portB, &portC});

    const auto changes = all(merged);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].port, kPortC);
    EXPECT_EQ(changes[0].value, 0x10);
    EXPECT_EQ(changes[0].secondPort, -1);
    EXPECT_EQ(changes[1], both(2ms, 0x02, 0x10, true));
    EXPECT_EQ(merged.firstKnown(), 2'000'000);
}

TEST(MergedChanges, oneHistoryIsItsOwnChanges)
{
    History portB;
    reading(portB, kPortB, {{1ms, 0x01}, {2ms, 0x02}});
    MergedChanges merged(portB);

    const auto changes = all(merged);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], (Change{2ms, {}, kPortB, 0x02, false}));
}

TEST(MergedChanges, seekStartsWithTheBytesHeldThere)
{
    History portB, portC;
    reading(portB, kPortB, {{1ms, 0x01}, {4ms, 0x04}});
    reading(portC, kPortC, {{1ms, 0x10}, {2ms, 0x20}});
    MergedChanges merged({portB, &portC});

    merged.seek(3'000'000);

    EXPECT_EQ(merged.held(), both(0ns, 0x01, 0x20));
    EXPECT_EQ(all(merged), (std::vector<Change>{both(4ms, 0x04, 0x20)}));
}

// Port B changed at 5 ms: whether Port C's change of that pass may still
// be on its way.
struct WaitingCase {
    const char* name;
    std::function<void(History& portC)> then;
    bool given;
};

std::ostream& operator<<(std::ostream& out, const WaitingCase& row)
{
    return out << row.name;
}

class MergedWaiting : public ::testing::TestWithParam<WaitingCase> {};

TEST_P(MergedWaiting, givesAChangeOnceTheOtherPortsCannotStillCome)
{
    History portB, portC;
    reading(portB, kPortB, {{1ms, 0x01}, {5ms, 0x05}});
    reading(portC, kPortC, {{1ms, 0x10}});
    MergedChanges merged({portB, &portC});
    ASSERT_TRUE(merged.next(true)); // at 1 ms, both came
    GetParam().then(portC);

    const auto change = merged.next(true);

    EXPECT_EQ(change.has_value(), GetParam().given);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergedWaiting,
    ::testing::Values(WaitingCase{"nothingMoreYet", [](History&) {}, false},
                      WaitingCase{"seenJustShortOfTheSettling", [](History& c) { c.seenUntil(5ms + 999ms); }, false},
                      WaitingCase{"seenPastTheSettling", [](History& c) { c.seenUntil(5ms + 1s); }, true},
                      WaitingCase{"aLaterChangeOfItsOwn", [](History& c) { c.valueShown(0x60, 6ms); }, true},
                      WaitingCase{"itsChangeOfThatTime", [](History& c) { c.valueShown(0x50, 5ms); }, true},
                      WaitingCase{"itsReadingEnded", [](History& c) { c.readingEnded(2ms); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The oldest went from a history before they were merged: the merge goes
// on from the oldest kept.
TEST(MergedChanges, whatAHistoryLetGoIsSkipped)
{
    History portB(2);
    reading(portB, kPortB, {{1ms, 0x01}, {2ms, 0x02}, {3ms, 0x03}, {4ms, 0x04}});
    MergedChanges merged(portB);

    const auto changes = all(merged);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].value, 0x03);
}

} // namespace
} // namespace lecport
