// SPDX-License-Identifier: MIT
#include "polling/port_polling.h"

#include "direct/port_access.h"
#include "support/fake_bus.h"
#include "support/fake_view.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using support::FakeBus;
using support::FakeView;
using Log = std::vector<std::string>;

// Drives PortPolling against a fake bus and a fake view, and checks the order of what it does to
// both. Bus accesses and view changes land in one shared log of strings, so a test can compare the
// whole interleaving with a list it builds. gobtnClick returns only once the reading has ended, so
// the index, the scripted bytes and whatever will end the reading, a stop from the view's event
// callback or an injected fault, must be in place before it is called.
constexpr int kClavier = 0;
constexpr int kPortB = 1;
constexpr int kPortC = 2;

// Goes through the same toString as the logged accesses, so an expected entry and a logged one
// compare equal as text.
std::string read(PortAddress address, PortValue value)
{
    return toString(support::readOf(address, value));
}

const std::string kModeWordWrite = toString(support::writeOf(0x0243, 0x9B));

// The four entries stand in the order in which the view's fields are filled; the log comparison is
// ordered, so a swap would fail.
Log shown(const char* decimal, const std::string& character, const char* binary, const char* hex)
{
    return {std::string("decimal=") + decimal, "character=" + character, std::string("binary=") + binary,
            std::string("hex=") + hex};
}

void append(Log& log, const Log& more)
{
    log.insert(log.end(), more.begin(), more.end());
}

// The bus hook and the view write to the same log, which is what makes the order between bus
// traffic and view changes visible.
class PortPollingTest : public ::testing::Test {
protected:
    PortPollingTest()
    {
        bus.afterAccess = [this](const support::BusAccess& access) { log.push_back(toString(access)); };
    }

    // Event calls count from 1. The stop comes in the middle of a pass, which still does its bus
    // accesses, so stopping at call 3 gives three complete passes. The match is exact: if the
    // view's count is already past the given call, nothing stops the reading. Each use replaces
    // the previous callback.
    void stopAtEventCall(int call)
    {
        view.onEvents = [this, call](int n) {
            if (n == call)
                polling.stopbtnClick();
        };
    }

    // Members are built in the order declared: the log must precede the view that is given it, and
    // the bus the polling that uses it.
    Log log;
    FakeBus bus;
    FakeView view{log};
    PortPolling polling{bus};
};

struct TrafficCase {
    const char* name;
    int index;
    PortAddress port;
    bool modeWord;

    friend void PrintTo(const TrafficCase& row, std::ostream* out) { *out << row.name; }
};

class PortTraffic : public PortPollingTest, public ::testing::WithParamInterface<TrafficCase> {};

// The whole conversation with bus and view, access by access: the mode word
// before the first read and after each pass's event processing (8255 ports
// only), one read per unchanged pass, the value shown once.
TEST_P(PortTraffic, readingIsExactlyThisTraffic)
{
    const auto& row = GetParam();
    view.index = row.index;
    // One scripted byte is enough for a whole reading: the last one repeats once the script runs
    // out.
    bus.script(row.port, {0x41});
    stopAtEventCall(3);

    polling.gobtnClick(view);

    // For port B this comes to 17 entries: selector off, mode word, read, four fields, three
    // passes of three, selector on. The keyboard has no mode words and comes to 13.
    Log expected{"selector off"};
    if (row.modeWord)
        expected.push_back(kModeWordWrite);
    expected.push_back(read(row.port, 0x41));
    append(expected, shown("65", "A", "01000001", "41"));
    for (int pass = 0; pass < 3; ++pass) {
        expected.push_back("events");
        if (row.modeWord)
            expected.push_back(kModeWordWrite);
        expected.push_back(read(row.port, 0x41));
    }
    expected.push_back("selector on");
    EXPECT_EQ(log, expected);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortTraffic,
                         ::testing::Values(TrafficCase{"Clavier", kClavier, 0x0060, false},
                                           TrafficCase{"PortB", kPortB, 0x0241, true},
                                           TrafficCase{"PortC", kPortC, 0x0242, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pass 1 reads 0x10 again and shows nothing. Pass 2 reads 0x20, sees a change, reads once more and
// shows that 0x30. Pass 3 reads 0x30 and stays silent, which proves that the value kept for
// comparison is the one shown: had 0x20 been kept, there would be another read and another
// display.
TEST_F(PortPollingTest, changeShowsTheSecondReadNotTheComparedByte)
{
    view.index = kPortB;
    bus.script(0x0241, {0x10, 0x10, 0x20, 0x30});
    stopAtEventCall(3);

    polling.gobtnClick(view);

    Log expected{"selector off", kModeWordWrite, read(0x0241, 0x10)};
    append(expected, shown("16", "\x10", "00010000", "10"));
    append(expected, {"events", kModeWordWrite, read(0x0241, 0x10)});
    append(expected, {"events", kModeWordWrite, read(0x0241, 0x20), read(0x0241, 0x30)});
    append(expected, shown("48", "0", "00110000", "30"));
    append(expected, {"events", kModeWordWrite, read(0x0241, 0x30), "selector on"});
    EXPECT_EQ(log, expected);
}

// The first value must be displayed without being compared; otherwise a port that starts at zero
// would leave the captions in place.
TEST_F(PortPollingTest, zeroIsShownAtStartThoughItEqualsTheInitialLastValue)
{
    view.index = kPortC;
    bus.script(0x0242, {0x00});
    stopAtEventCall(1);

    polling.gobtnClick(view);

    EXPECT_EQ(view.decimal, "0");
    // Built by count, because a text made from the literal "\0" would end at the zero and be
    // empty.
    EXPECT_EQ(view.character, DisplayText(1, '\0'));
    EXPECT_EQ(view.binary, "00000000");
    EXPECT_EQ(view.hex, "00");
}

TEST_F(PortPollingTest, eachReadingShowsItsFirstValueEvenIfUnchanged)
{
    view.index = kClavier;
    bus.script(0x0060, {0x41});
    stopAtEventCall(1);
    polling.gobtnClick(view);
    log.clear();
    // The stop callback waits for call 1 exactly. Without this reset the second reading would
    // start counting at 2 and never meet it.
    view.eventCalls = 0;

    polling.gobtnClick(view);

    Log expected{"selector off", read(0x0060, 0x41)};
    append(expected, shown("65", "A", "01000001", "41"));
    append(expected, {"events", read(0x0060, 0x41), "selector on"});
    EXPECT_EQ(log, expected);
}

TEST_F(PortPollingTest, startWithNoEntryTouchesNothing)
{
    view.index = -1;

    polling.gobtnClick(view);

    // The message is evaluated only when the expectation fails, so front() is not reached on an
    // empty log.
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_TRUE(view.selectorEnabled);
    // These are the captions the view starts with; finding them again shows that no field was
    // written.
    EXPECT_EQ(view.decimal, "Bs10");
    EXPECT_EQ(view.character, "Ascii");
    EXPECT_EQ(view.binary, "BS2");
    EXPECT_EQ(view.hex, "Bs16");
    EXPECT_EQ(view.address, "Adresse");
}

TEST_F(PortPollingTest, selectorIsDisabledWhileReadingAndFieldsKeepTheLastValue)
{
    view.index = kPortB;
    // 0x41 is shown first; pass 1 sees 0x42 and its second read confirms it, so 66 is shown. Pass
    // 2 reads the repeated 0x42 and changes nothing.
    bus.script(0x0241, {0x41, 0x42, 0x42});
    std::vector<bool> enabledDuringEvents;
    view.onEvents = [this, &enabledDuringEvents](int call) {
        enabledDuringEvents.push_back(view.selectorEnabled);
        if (call == 2)
            polling.stopbtnClick();
    };

    polling.gobtnClick(view);

    EXPECT_EQ(enabledDuringEvents, (std::vector<bool>{false, false}));
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(view.decimal, "66");
    EXPECT_EQ(view.hex, "42");
}

// Calls 1 and 2 belong to the outer reading, 3 and 4 to the nested one started inside call 2. The
// single stop at call 4 has to end both: the nested reading finishes its pass and returns into the
// outer pass 2, which still owes its mode word and read.
TEST_F(PortPollingTest, stopEndsNestedReadings)
{
    view.index = kPortB;
    bus.script(0x0241, {0x41});
    view.onEvents = [this](int call) {
        if (call == 2)
            polling.gobtnClick(view); // "lecture" pressed again during the reading
        if (call == 4)
            polling.stopbtnClick();
    };

    polling.gobtnClick(view);

    const Log pass{"events", kModeWordWrite, read(0x0241, 0x41)};
    Log expected{"selector off", kModeWordWrite, read(0x0241, 0x41)};
    append(expected, shown("65", "A", "01000001", "41"));
    append(expected, pass);
    expected.push_back("events"); // outer pass 2: the nested reading starts inside it
    append(expected, {"selector off", kModeWordWrite, read(0x0241, 0x41)});
    append(expected, shown("65", "A", "01000001", "41"));
    append(expected, pass);
    append(expected, pass); // its second pass is where "stop" is pressed
    // Only the outer reading, as it ends, gives the selector back.
    append(expected, {kModeWordWrite, read(0x0241, 0x41), "selector on"});
    EXPECT_EQ(log, expected);
    EXPECT_EQ(view.eventCalls, 4);
}

struct PortChangeCase {
    const char* name;
    int index;
    DisplayText address;

    friend void PrintTo(const PortChangeCase& row, std::ostream* out) { *out << row.name; }
};

class PortChangeText : public PortPollingTest, public ::testing::WithParamInterface<PortChangeCase> {};

// A port change only sets the address text and pushes stop: it makes no bus access and leaves the
// value fields as they were.
TEST_P(PortChangeText, setsTheAddressTextAndPushesStop)
{
    const auto& row = GetParam();
    view.index = row.index;

    polling.PortChange(view);

    EXPECT_EQ(view.address, row.address);
    EXPECT_EQ(view.stopPositions, 1);
    EXPECT_TRUE(bus.accesses().empty());
    EXPECT_EQ(view.decimal, "Bs10");
}

INSTANTIATE_TEST_SUITE_P(Indexes, PortChangeText,
                         ::testing::Values(PortChangeCase{"noEntryEmptiesIt", -1, ""},
                                           PortChangeCase{"Clavier", kClavier, "60H"},
                                           PortChangeCase{"PortB", kPortB, "241H"},
                                           PortChangeCase{"PortC", kPortC, "242H"},
                                           PortChangeCase{"outsideTheTableLeavesIt", 3, "Adresse"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The selector is disabled while reading, so this only happens through a
// view that lets it; it shows what the command does and does not touch.
TEST_F(PortPollingTest, portChangeStopsTheReadingButKeepsItsPort)
{
    view.index = kPortB;
    bus.script(0x0241, {0x41});
    // The port changes during the first event call, so the reading ends with that pass.
    view.onEvents = [this](int) {
        view.index = kPortC;
        polling.PortChange(view);
    };

    polling.gobtnClick(view);

    // The final read still goes to 0x0241 although the index and the address text already say port
    // C: the address is taken once, at the start.
    const Log lastPass(log.end() - 6, log.end());
    EXPECT_EQ(lastPass,
              (Log{"events", "stop position", "address=242H", kModeWordWrite, read(0x0241, 0x41), "selector on"}));
    EXPECT_EQ(bus.readsOf(0x0242), 0u);

    log.clear();
    // The event count carries on from the first reading, so the stop is set relative to it. It
    // also replaces the callback that changed the port.
    stopAtEventCall(view.eventCalls + 1);
    polling.gobtnClick(view);
    // Clearing the log does not clear the bus's own record, but that held no read of 0x0242 so
    // far. The two are the first read and the one in the only pass.
    EXPECT_EQ(bus.readsOf(0x0242), 2u) << "the next start takes the new port";
}

// The address and the mode word are decided separately. Every read stays on 0x0241, while the
// index set in the event call decides whether a mode word precedes it: none in pass 1, where it
// says keyboard, one in pass 2, where it says port C.
TEST_F(PortPollingTest, modeWordFollowsTheIndexAskedOnEachPass)
{
    view.index = kPortB;
    bus.script(0x0241, {0x41});
    view.onEvents = [this](int call) {
        view.index = call == 1 ? kClavier : kPortC;
        if (call == 2)
            polling.stopbtnClick();
    };

    polling.gobtnClick(view);

    const Log passes(log.end() - 6, log.end());
    EXPECT_EQ(passes, (Log{"events", read(0x0241, 0x41), "events", kModeWordWrite, read(0x0241, 0x41), "selector on"}));
}

struct FaultCase {
    const char* name;
    // Counted from 1. The value is on display only for faults from access 3 on, since the first
    // read is access 2.
    std::size_t access;
    bool valueShown;

    friend void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }
};

class PortFault : public PortPollingTest, public ::testing::WithParamInterface<FaultCase> {};

// Port B with a steady byte: access 1 is the mode word at start, 2 the first
// read, then each pass is a mode word and a read.
TEST_P(PortFault, faultEndsTheReadingWithTheSelectorEnabled)
{
    const auto& row = GetParam();
    view.index = kPortB;
    bus.script(0x0241, {0x41});
    bus.failAccess(row.access, "refused at access " + std::to_string(row.access));
    // A backstop: if the fault failed to come through, the reading would still end. The latest
    // faulting access, 8, is the read of pass 3, well before call 5.
    stopAtEventCall(5);

    try {
        polling.gobtnClick(view);
        FAIL() << "the fault did not come through";
    } catch (const PrivilegedInstruction& fault) {
        EXPECT_STREQ(fault.what(), "Instruction privilégiée.");
        EXPECT_EQ(fault.reason(), "refused at access " + std::to_string(row.access));
    }

    // The refused access is not recorded, so a fault at access 4 leaves three.
    EXPECT_EQ(bus.accesses().size(), row.access - 1) << "nothing after the fault";
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(log.back(), "selector on");
    // A fault ends the reading without moving the stop button.
    EXPECT_EQ(view.stopPositions, 0);
    EXPECT_EQ(view.decimal, row.valueShown ? "65" : "Bs10");
    EXPECT_EQ(view.hex, row.valueShown ? "41" : "Bs16");
}

INSTANTIATE_TEST_SUITE_P(Accesses, PortFault,
                         ::testing::Values(FaultCase{"modeWordAtStart", 1, false}, FaultCase{"firstRead", 2, false},
                                           FaultCase{"modeWordInPass", 3, true}, FaultCase{"readInPass", 4, true},
                                           FaultCase{"readInLaterPass", 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fault ends only the reading it happened in: the outer one goes on, and
// keeps the selector disabled until it ends itself.
TEST_F(PortPollingTest, nestedFaultLeavesTheOuterReadingRunningWithTheSelectorDisabled)
{
    view.index = kPortB;
    bus.script(0x0241, {0x41});
    bool nestedFaulted = false;
    std::vector<bool> enabledDuringEvents;
    view.onEvents = [&](int call) {
        enabledDuringEvents.push_back(view.selectorEnabled);
        if (call == 2) {
            // The count runs from this call, not from the start of the reading: four accesses have
            // already gone by, and 1 means the next one.
            bus.failAccess(1, "refused"); // the nested reading's mode word
            // Caught inside the callback; let through, the exception would unwind the outer
            // reading as well.
            try {
                polling.gobtnClick(view);
            } catch (const PrivilegedInstruction&) {
                nestedFaulted = true;
            }
        }
        if (call == 4)
            polling.stopbtnClick();
    };

    polling.gobtnClick(view);

    ASSERT_TRUE(nestedFaulted);
    // The nested reading faults before any event call of its own, so calls 3 and 4 are the outer
    // reading's. Their two entries show that the fault did not give the selector back early.
    EXPECT_EQ(enabledDuringEvents, (std::vector<bool>{false, false, false, false}));
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(log.back(), "selector on");
}

TEST_F(PortPollingTest, faultingReadingLeavesTheProgramUsable)
{
    view.index = kPortB;
    bus.script(0x0241, {0x41});
    // The fault strikes once, at the mode word, so the first reading needs no stop and makes no
    // event call. That is why call 1 is right for the second reading.
    bus.failAccess(1, "refused");
    EXPECT_THROW(polling.gobtnClick(view), PrivilegedInstruction);

    stopAtEventCall(1);
    polling.gobtnClick(view);

    EXPECT_EQ(view.decimal, "65");
    EXPECT_TRUE(view.selectorEnabled);
}

} // namespace
} // namespace lecport
