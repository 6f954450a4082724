// SPDX-License-Identifier: MIT
//
// "Clavier" through the kernel's input layer, with a recording fake in
// evdev's place: the bytes shown, in order, and each call that is a system
// call.
#include "input/keyboard_bus.h"
#include "polling/port_polling.h"
#include "port/port_table.h"
#include "support/failed_reading.h"
#include "support/fake_bus.h"
#include "support/fake_input.h"
#include "support/fake_view.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using input::KeyboardError;
using support::joined;
using support::keyReport;
using Log = std::vector<std::string>;

constexpr int kClavier = 0;
constexpr int kPortB = 1;

std::string joinedLog(const Log& log)
{
    std::string joined;
    for (const auto& entry : log)
        joined += entry + "\n";
    return joined;
}

class KeyboardBusTest : public ::testing::Test {
protected:
    KeyboardBusTest()
    {
        others.afterAccess = [this](const support::BusAccess& access) { log.push_back(toString(access)); };
        view.onEvents = [this](int call) {
            if (const auto events = arriving.find(call); events != arriving.end())
                inputs.batches.push_back(events->second);
            if (waitEachPass)
                bus.waitForChange(kKeyboardData, std::chrono::nanoseconds(0));
            if (call == stopAt)
                polling.stopbtnClick();
        };
    }

    // What the hexadecimal field showed, in order.
    std::vector<std::string> shownBytes() const
    {
        std::vector<std::string> shown;
        for (const auto& entry : log)
            if (entry.starts_with("hex="))
                shown.push_back(entry.substr(4));
        return shown;
    }

    // The reading's error, which must be the input layer's.
    std::string failedReading()
    {
        return support::failedReadingReason<KeyboardError>(polling, view, "Lecture du clavier impossible.");
    }

    Log log;
    support::FakeBus others;
    support::FakeView view{log};
    support::FakeInput inputs{log};
    input::KeyboardBus bus{others, inputs};
    PortPolling polling{bus};
    // The events that arrive in the event processing of a pass, by its
    // number, and the pass "stop" is pressed in.
    std::map<int, std::vector<input::InputEvent>> arriving;
    int stopAt = 20;
    // Each pass waits for the kernel first, as a paced watch does.
    bool waitEachPass = false;
};

// Each byte the port carried, press and release, extended keys and Pause
// included, is shown in its turn, however many arrive at once.
TEST_F(KeyboardBusTest, readingShowsEachByteInOrder)
{
    view.index = kClavier;
    arriving[1] = joined({keyReport(0x1E, KEY_A, 1), keyReport(0x1E, KEY_A, 0)});
    arriving[4] = joined({keyReport(0xCD, KEY_RIGHT, 1), keyReport(0xCD, KEY_RIGHT, 0), keyReport(0xC5, KEY_PAUSE, 1),
                          keyReport(0xC5, KEY_PAUSE, 0)});

    polling.gobtnClick(view);

    EXPECT_EQ(shownBytes(),
              (std::vector<std::string>{"00", "1E", "9E", "E0", "4D", "E0", "CD", "E1", "1D", "45", "E1", "9D", "C5"}));
    EXPECT_TRUE(others.accesses().empty());
}

// The kernel keeps the events that came between two readings: the port
// holds only the last byte, so they are not shown as if they came now.
TEST_F(KeyboardBusTest, readingStartsWithTheLastByteThatCameBefore)
{
    view.index = kClavier;
    stopAt = 3;
    inputs.batches.push_back(joined({keyReport(0x1E, KEY_A, 1), keyReport(0x1E, KEY_A, 0)}));
    inputs.batches.push_back(keyReport(0x30, KEY_B, 1));

    polling.gobtnClick(view);
    EXPECT_EQ(shownBytes(), (std::vector<std::string>{"30"}));
    inputs.batches.push_back(keyReport(0x30, KEY_B, 0));
    log.clear();
    stopAt = view.eventCalls + 2;
    polling.gobtnClick(view);

    EXPECT_EQ(shownBytes(), (std::vector<std::string>{"B0"}));
}

// A pass that waits for the kernel waits only once every byte that came
// is shown, each for its two reads: none is skipped for a wait.
TEST_F(KeyboardBusTest, waitsForTheKernelOnlyWithNoByteLeftToShow)
{
    view.index = kClavier;
    stopAt = 4;
    waitEachPass = true;
    arriving[1] = joined({keyReport(0x1E, KEY_A, 1), keyReport(0x1E, KEY_A, 0)});

    polling.gobtnClick(view);

    Log calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls), [](const std::string& entry) {
        return entry == "wait" || entry.starts_with("take") || entry.starts_with("hex=");
    });
    EXPECT_EQ(calls,
              (Log{"take 0", "hex=00", "wait", "take 6", "hex=1E", "hex=9E", "wait", "take 0", "wait", "take 0"}));
}

// Any other port is the other buses' to wait for, or poll.
TEST_F(KeyboardBusTest, otherPortsAreNotWaitedForHere)
{
    EXPECT_FALSE(bus.waitForChange(kPorts[kPortB].address, std::chrono::milliseconds(100)));
    EXPECT_TRUE(log.empty()) << joinedLog(log);
}

// The device is opened once, at the first reading; a pass makes one call
// to take what waits, and none while a byte waits for its turn.
TEST_F(KeyboardBusTest, aPassTakesTheEventsAtMostOnce)
{
    view.index = kClavier;
    stopAt = 4;
    arriving[1] = joined({keyReport(0x1E, KEY_A, 1), keyReport(0x1E, KEY_A, 0)});

    polling.gobtnClick(view);

    EXPECT_EQ(log, (Log{"selector off",    "list",           "open /dev/input/event0",
                        "take 0",          "decimal=0",      std::string("character=") + '\0',
                        "binary=00000000", "hex=00",         "events",
                        "take 6",          "decimal=30",     "character=\x1E",
                        "binary=00011110", "hex=1E",         "events",
                        "decimal=158",     "character=\x9E", "binary=10011110",
                        "hex=9E",          "events",         "take 0",
                        "events",          "take 0",         "selector on"}));
}

TEST_F(KeyboardBusTest, readingOfThe8255NeverOpensTheKeyboard)
{
    view.index = kPortB;
    stopAt = 1;

    polling.gobtnClick(view);

    EXPECT_EQ(log,
              (Log{"selector off", "W 0x0243 0x9B", "R 0x0241 0xFF", "decimal=255", "character=\xFF", "binary=11111111",
                   "hex=FF", "events", "W 0x0243 0x9B", "R 0x0241 0xFF", "selector on"}));
}

TEST_F(KeyboardBusTest, nothingIsWrittenToTheKeyboardController)
{
    for (const PortAddress port : kKeyboardControllerPorts)
        EXPECT_THROW(bus.write(port, 0xFE), KeyboardError);
    EXPECT_TRUE(log.empty());
}

// Unplugged mid-reading: the reading ends with a box, and the next one
// looks for the keyboard again.
TEST_F(KeyboardBusTest, keyboardGoneMidReadingEndsItAndTheNextReadingOpensAgain)
{
    view.index = kClavier;
    inputs.failingTake = 3;

    const std::string reason = failedReading();

    for (const char* mention : {"/dev/input/event0", "a disparu", "ENODEV"})
        EXPECT_NE(reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << reason;
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(log.end()[-3], "take failed");
    EXPECT_EQ(log.end()[-2], "close");

    log.clear();
    stopAt = view.eventCalls + 1;
    polling.gobtnClick(view);
    EXPECT_EQ(log.at(1), "list");
    EXPECT_EQ(log.at(2), "open /dev/input/event0");
}

// Any device may give itself the AT keyboard's name, a USB gadget among
// them: only the one on the keyboard controller's port is read.
TEST_F(KeyboardBusTest, onlyTheKeyboardOnTheControllersPortIsRead)
{
    view.index = kClavier;
    stopAt = 2;
    inputs.devices.insert(inputs.devices.begin(),
                          {"/dev/input/event2", "AT Translated Set 2 keyboard", "usb-0000:00:14.0-3/input0"});

    polling.gobtnClick(view);

    EXPECT_NE(std::find(log.begin(), log.end(), "open /dev/input/event0"), log.end()) << joinedLog(log);
    EXPECT_EQ(std::find(log.begin(), log.end(), "open /dev/input/event2"), log.end()) << joinedLog(log);
}

struct KeyboardFailureCase {
    const char* name;
    std::optional<int> openError;
    std::optional<devices::DeviceAccess> access;
    bool atKeyboard;
    std::vector<std::string> mentions;
    std::vector<std::string> absent;

    friend void PrintTo(const KeyboardFailureCase& row, std::ostream* out) { *out << row.name; }
};

class KeyboardFailure : public KeyboardBusTest, public ::testing::WithParamInterface<KeyboardFailureCase> {};

// The reading ends with the cause and what to do; the next one tries again.
TEST_P(KeyboardFailure, endsTheReadingWithWhatToDo)
{
    const auto& row = GetParam();
    view.index = kClavier;
    inputs.openError = row.openError;
    inputs.deviceAccess = row.access;
    if (!row.atKeyboard)
        inputs.devices.erase(inputs.devices.begin());

    const std::string reason = failedReading();

    for (const auto& mention : row.mentions)
        EXPECT_NE(reason.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << reason;
    for (const auto& mention : row.absent)
        EXPECT_EQ(reason.find(mention), std::string::npos) << "\"" << mention << "\" in: " << reason;
    EXPECT_TRUE(view.selectorEnabled);
    EXPECT_EQ(view.decimal, "Bs10");
}

const devices::DeviceAccess kInputGroupMayRead{"root", "input", 0660};

INSTANTIATE_TEST_SUITE_P(
    Errors, KeyboardFailure,
    ::testing::Values(
        KeyboardFailureCase{"notInTheGroup",
                            EACCES,
                            kInputGroupMayRead,
                            true,
                            {"/dev/input/event0", "EACCES", "groupe input", "adduser VOTRE_NOM input",
                             "nouvelle session", "mots de passe"},
                            {}},
        KeyboardFailureCase{"notPermitted", EPERM, kInputGroupMayRead, true, {"EPERM", "adduser VOTRE_NOM input"}, {}},
        KeyboardFailureCase{"groupMayNotRead",
                            EACCES,
                            devices::DeviceAccess{"root", "input", 0600},
                            true,
                            {"root:input", "0600", "administrateur", "groupe input"},
                            {"adduser VOTRE_NOM input"}},
        KeyboardFailureCase{
            "goneSinceListed", ENOENT, std::nullopt, true, {"/dev/input/event0", "ENOENT", "disparu"}, {}},
        KeyboardFailureCase{
            "usbKeyboardsOnly",
            std::nullopt,
            std::nullopt,
            false,
            {"Aucun clavier PS/2", "USB", "0x0060", "émulation du micrologiciel", "« clavier = direct »"},
            {"/dev/input/event4"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
