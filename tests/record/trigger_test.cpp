// SPDX-License-Identifier: MIT
//
// A trigger's condition, as a user writes it, and the changes it fires at.
#include "record/trigger.h"
#include "record/trigger_marks.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using namespace std::chrono;
using record::Trigger;

// The numbers by which a trigger and a change name a port. The cases below show which terms belong
// to each: D7 and D to 0, PB3 and B to 1, PC0 and C to 2.
constexpr int kClavier = 0;
constexpr int kPortB = 1;
constexpr int kPortC = 2;

// One change given to the trigger. Its place in the list serves twice: as its time in milliseconds
// and as the number the expected firings name it by, counted from 0.
struct Step {
    int port;
    PortValue value;
    // True where a reading begins. The trigger then has no value before to compare with, so an
    // edge cannot fire there, though a level or a byte can.
    bool first = false;
    // A pass over two ports: Port C's byte beside it.
    std::optional<PortValue> portC = std::nullopt;
};

struct FiringCase {
    const char* name;
    std::vector<int> ports;
    const char* condition;
    std::vector<Step> steps;
    // The list is complete and in order: a firing at a step not named here fails the case as much
    // as one that is missing.
    std::vector<std::size_t> fired; // the steps it fires at

    friend void PrintTo(const FiringCase& row, std::ostream* out) { *out << row.name; }
};

class Firing : public ::testing::TestWithParam<FiringCase> {};

TEST_P(Firing, atTheChangesWhereItsConditionComesTrue)
{
    // One trigger lives through all the steps of a case. Each call hands it only the change of the
    // moment, so what it knows of the value before, or of the other port's byte, comes from the
    // calls already made.
    Trigger trigger(GetParam().condition, GetParam().ports);
    std::vector<std::size_t> fired;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        const auto since = milliseconds(static_cast<long long>(i));
        record::Change change{since, record::WallTime(since), step.port, step.value, step.first};
        // Without a byte for Port C the change keeps its default second port and counts as a
        // change of its own port alone. With one, the trigger sees both bytes at once and may find
        // an edge on each.
        if (step.portC) {
            change.secondPort = kPortC;
            change.secondValue = *step.portC;
        }
        // Every step has to be passed, in order, also those where nothing should fire: a skipped
        // step would leave the trigger comparing the next one with an older value.
        if (trigger.fires(change))
            fired.push_back(i);
    }
    EXPECT_EQ(fired, GetParam().fired);
}

const std::vector<int> kB{kPortB};
// The ports a trigger is built for bound the terms its condition may use: PC0 is accepted with
// this list and refused with the one above.
const std::vector<int> kBAndC{kPortB, kPortC};

// Without an edge, a condition fires only where it turns from false to true. For PB0=1 the bytes
// 00, 01, 03, 02, 01 give PB0 as 0, 1, 1, 0, 1, so steps 1 and 4 fire and step 2, where it still
// holds, does not. With an edge, each change that has the edge while the other terms hold fires:
// PB3=e with bit 0 set fires at both 01 to 09 and 09 to 01. A mask is applied before comparing, so
// 0x15 and 0x25 are both 0x05 under 0x0F, and the second is no new firing.
INSTANTIATE_TEST_SUITE_P(
    Trigger, Firing,
    ::testing::Values(
        FiringCase{
            "risingLine", kB, "PB3=r", {{kPortB, 0x00, true}, {kPortB, 0x08}, {kPortB, 0x00}, {kPortB, 0x0C}}, {1, 3}},
        FiringCase{
            "fallingLine", kB, "PB3=f", {{kPortB, 0x08, true}, {kPortB, 0x00}, {kPortB, 0x08}, {kPortB, 0x09}}, {1}},
        FiringCase{
            "eitherEdge", kB, "PB3=e", {{kPortB, 0x00, true}, {kPortB, 0x08}, {kPortB, 0x00}, {kPortB, 0x01}}, {1, 2}},
        FiringCase{"noEdgeAtAReadingsFirstValue", kB, "PB0=r", {{kPortB, 0x00, true}, {kPortB, 0x01, true}}, {}},
        FiringCase{"aNewReadingForgetsTheValueBefore",
                   kB,
                   "PB0=f",
                   {{kPortB, 0x01, true}, {kPortB, 0x00, true}, {kPortB, 0x01}, {kPortB, 0x00}},
                   {3}},
        FiringCase{"levelFiresWhereItComesToHold",
                   kB,
                   "PB0=1",
                   {{kPortB, 0x00, true}, {kPortB, 0x01}, {kPortB, 0x03}, {kPortB, 0x02}, {kPortB, 0x01}},
                   {1, 4}},
        FiringCase{"levelHoldingAtTheFirstValue", kB, "PB7=0", {{kPortB, 0x00, true}, {kPortB, 0x01}}, {0}},
        FiringCase{"levelHeldAgainInANewReading", kB, "PB0=1", {{kPortB, 0x01, true}, {kPortB, 0x01, true}}, {0, 1}},
        FiringCase{
            "byte", kB, "B=0x5A", {{kPortB, 0x00, true}, {kPortB, 0x5A}, {kPortB, 0x5B}, {kPortB, 0x5A}}, {1, 3}},
        FiringCase{"byteInDecimal", kB, "B=90", {{kPortB, 0x00, true}, {kPortB, 0x5A}}, {1}},
        FiringCase{"byteInBinary", kB, "B=0b01011010", {{kPortB, 0x00, true}, {kPortB, 0x5A}}, {1}},
        FiringCase{"byteUnderMask",
                   kB,
                   "B&0x0F=0x05",
                   {{kPortB, 0x00, true}, {kPortB, 0x15}, {kPortB, 0x25}, {kPortB, 0x06}, {kPortB, 0xF5}},
                   {1, 4}},
        FiringCase{"edgeWhileLevel",
                   kB,
                   "PB3=r,PB0=1",
                   {{kPortB, 0x00, true}, {kPortB, 0x08}, {kPortB, 0x00}, {kPortB, 0x09}, {kPortB, 0x01}},
                   {3}},
        FiringCase{"aConditionWithAnEdgeFiresAtEachChangeItHolds",
                   kB,
                   "PB3=e,B&0x01=0x01",
                   {{kPortB, 0x01, true}, {kPortB, 0x09}, {kPortB, 0x01}, {kPortB, 0x00}},
                   {1, 2}},
        FiringCase{"lowercaseOrUppercase", kB, "pb3=R,b&0X08=0x08", {{kPortB, 0x00, true}, {kPortB, 0x08}}, {1}},
        FiringCase{"clavierLinesAndByte", {kClavier}, "D7=f,D=0x1C", {{kClavier, 0x9C, true}, {kClavier, 0x1C}}, {1}},
        FiringCase{"edgeOnOnePortWhileTheOtherHolds",
                   kBAndC,
                   "PB3=r,PC0=1",
                   {{kPortC, 0x00, true},
                    {kPortB, 0x00, true},
                    {kPortB, 0x08},
                    {kPortC, 0x01},
                    {kPortB, 0x00},
                    {kPortB, 0x08}},
                   {5}},
        FiringCase{"anEdgeIsOfItsOwnPortsChange",
                   kBAndC,
                   "PB3=r",
                   {{kPortB, 0x00, true}, {kPortB, 0x08}, {kPortC, 0x01, true}, {kPortC, 0x02}},
                   {1}},
        FiringCase{"edgesOfBothPortsAtOnePass",
                   kBAndC,
                   "PB3=r,PC0=r",
                   {{kPortB, 0x00, true, 0x00},
                    {kPortB, 0x08, false, 0x00},
                    {kPortB, 0x00, false, 0x00},
                    {kPortB, 0x08, false, 0x01}},
                   {3}},
        FiringCase{"edgeOfOnePortOfAPassWhileTheOtherHolds",
                   kBAndC,
                   "PB3=r,PC0=1",
                   {{kPortB, 0x00, true, 0x01},
                    {kPortB, 0x08, false, 0x01},
                    {kPortB, 0x00, false, 0x00},
                    {kPortB, 0x08, false, 0x00}},
                   {1}},
        FiringCase{"noEdgeOfAPortAPassLeftAsItWas",
                   kBAndC,
                   "PC0=e",
                   {{kPortB, 0x00, true, 0x01}, {kPortB, 0x08, false, 0x01}, {kPortB, 0x08, false, 0x00}},
                   {2}},
        FiringCase{"bytesOfBothPortsOfAPass",
                   kBAndC,
                   "B=0x5A,C&0x0F=0x0A",
                   {{kPortB, 0x5A, true, 0x00}, {kPortB, 0x5A, false, 0x1A}, {kPortB, 0x5B, false, 0x1A}},
                   {1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* condition;
    // Compared as a substring, so a case pins the wording that matters to it and leaves the rest
    // of the sentence free.
    const char* said; // a part of the refusal

    friend void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, namesThePartItCannotRead)
{
    // The refusal has to come from the constructor itself, before any change is judged. Reaching
    // the next statement means the condition was accepted, and an exception of another type is not
    // caught here, so it fails the test too.
    try {
        Trigger(GetParam().condition, kB);
        FAIL() << GetParam().condition << " was taken";
    } catch (const record::TriggerError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().said), std::string::npos) << error.what();
    }
}

// All these are read for Port B alone, which is why PC0 and C, good names elsewhere, are refused
// with the port they belong to. One bad term refuses the whole condition, even after a good one.
// The last case could never be met: a byte under mask 0x0F is at most 0x0F, so it cannot equal
// 0x50.
INSTANTIATE_TEST_SUITE_P(
    Trigger, Refusal,
    ::testing::Values(RefusalCase{"empty", "", "est vide"},
                      RefusalCase{"emptyTerm", "PB3=r,,PB0=1", "« PB3=r,,PB0=1 » a un terme vide"},
                      RefusalCase{"trailingComma", "PB3=r,", "a un terme vide"},
                      RefusalCase{"noEquals", "PB3", "« PB3 » n'a pas de « = »"},
                      RefusalCase{"unknownName", "PX3=1", "« PX3 », dans « PX3=1 », n'est ni une ligne ni un octet."},
                      RefusalCase{"aLineOfAPortNotRead", "PB3=r,PC0=1",
                                  "c'est une ligne de « Port C », qu'elle ne lit pas"},
                      RefusalCase{"theByteOfAPortNotRead", "C=1", "c'est l'octet de « Port C »"},
                      RefusalCase{"theNamesItTakes", "Q=1", "les lignes PB0 à PB7 et l'octet B"},
                      RefusalCase{"noLineEight", "PB8=1", "« PB8 »"},
                      RefusalCase{"lineState", "PB3=x", "« PB3=x » : une ligne vaut 0, 1, r"},
                      RefusalCase{"lineStateTooLong", "PB3=rr", "« PB3=rr »"},
                      RefusalCase{"maskOnALine", "PB3&1=1", "un masque ne vaut que pour un octet"},
                      RefusalCase{"byteTooLarge", "B=0x1FF", "« B=0x1FF » : un octet"},
                      RefusalCase{"byteNotANumber", "B=r", "« B=r » : un octet"},
                      RefusalCase{"maskNotANumber", "B&0xZZ=1", "« B&0xZZ=1 » : un octet"},
                      RefusalCase{"valueOutsideItsMask", "B&0x0F=0x50", "0x50 a des bits hors du masque 0x0F"}),
    [](const auto& info) { return std::string(info.param.name); });

// The chronogram's marks: each change judged once, as the history gains
// it, numbered on; what the history let go before it was judged is not.
TEST(TriggerMarks, judgeEachChangeOnceAsItComes)
{
    // Room for four changes only, so that eight arriving before the first update push out the
    // first four, with the rises at 1 and 3 ms among them.
    record::History history(4);
    // The marks are made from a history still empty and read it again at each update, so the
    // history must outlive them.
    record::TriggerMarks marks("PB0=r", history);
    history.readingStarted(kPortB, 0ms);
    for (int i = 0; i < 8; ++i) // 0, 1, 0, 1…: a rise at each odd one
        history.valueShown(static_cast<PortValue>(i % 2), milliseconds(i));
    // An update returns only the marks it has just found. The second one therefore holds the rise
    // at 9 ms alone, not those at 5 and 7 ms again.
    const auto first = marks.update();
    history.valueShown(0, 8ms);
    history.valueShown(1, 9ms);
    const auto next = marks.update();

    // Changes 4 to 7 kept when first judged: rises at 5 and 7 ms.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].at, nanoseconds(milliseconds(5)).count());
    // Numbers count firings, not changes, and go on across updates: 5 ms is 1, 7 ms is 2 and 9 ms
    // is 3. The rises dropped unjudged take no number.
    EXPECT_EQ(first[1].number, 2u);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].at, nanoseconds(milliseconds(9)).count());
    EXPECT_EQ(next[0].number, 3u);
    // Marks already returned can still be looked up by their exact time. At 8 ms PB0 fell, so no
    // trigger fired and the answer is 0, which no mark has as its number.
    EXPECT_EQ(marks.numberAt(nanoseconds(milliseconds(7)).count()), 2u);
    EXPECT_EQ(marks.numberAt(nanoseconds(milliseconds(8)).count()), 0u);
}

// A bench's two ports come as two histories: an edge of one, judged with
// the other's byte of the same pass, which may come a frame later.
TEST(TriggerMarks, judgeBothPortsOfAPassTogether)
{
    record::History portB;
    record::History portC;
    record::TriggerMarks marks("PB0=r,PC0=1", {portB, &portC});
    portB.readingStarted(kPortB, 0ms);
    portC.readingStarted(kPortC, 0ms);
    portB.valueShown(0, 0ms);
    portC.valueShown(0, 0ms);
    portB.valueShown(1, 5ms);
    // Port B's rise at 5 ms is held back here, since Port C has shown nothing later than 0 ms.
    // Judged now with Port C's old byte, PC0 would be 0 and the firing would be lost.
    const auto before = marks.update();
    // The same time as Port B's change is what joins the two into one change, with PB0 rising and
    // PC0 at 1.
    portC.valueShown(1, 5ms);
    const auto after = marks.update();

    EXPECT_TRUE(before.empty());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].at, nanoseconds(5ms).count());
}

} // namespace
} // namespace lecport
