// SPDX-License-Identifier: MIT
//
// The keyboard controller's data port read the processor's way without
// taking a byte from the kernel: only while no byte waits there for it.
#include "direct/direct_bus.h"
#include "port/port_table.h"
#include "support/fake_bus.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using support::BusAccess;
using support::readOf;

// Runs StatusCheckedKeyboard over a scripted bus and compares both the bytes it returns and the
// accesses it makes. Each read of the data port must read the status port first, and goes on to
// the data port only when the status shows no waiting byte. Otherwise it returns the last byte it
// read there, or 0x00 if there is none yet. Other ports pass through with no status read.
constexpr PortValue kEmpty = 0x00;
constexpr PortValue kKeyboardByteWaits = kOutputBufferFull;
// The buffer-full bit is set here too, so a mouse byte must hold the read back just as a keyboard
// byte does.
constexpr PortValue kMouseByteWaits = kOutputBufferFull | 0x20;

struct StatusCase {
    const char* name;
    // The last value repeats once the list runs out: a single kEmpty answers both status reads of
    // nothingWaits.
    std::vector<PortValue> status; // what 0x64 answers, read after read
    std::vector<PortValue> read; // what two reads of 0x60 give
    // Compared whole and in order, so one access too many, such as a data read while a byte waits,
    // fails the row.
    std::vector<BusAccess> accesses;

    friend void PrintTo(const StatusCase& row, std::ostream* out) { *out << row.name; }
};

class StatusChecked : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusChecked, dataPortIsReadOnlyWhileNoByteWaits)
{
    const auto& row = GetParam();
    support::FakeBus ports;
    ports.script(kKeyboardStatus, row.status);
    // Two different bytes, so that a repeated 0x1E can only be the remembered one, and 0x9E only a
    // second real read.
    ports.script(kKeyboardData, {0x1E, 0x9E});
    StatusCheckedKeyboard keyboard(ports);

    // A braced list evaluates its elements from left to right, which the scripts rely on: the
    // first read must take the first status.
    std::vector<PortValue> read{keyboard.read(kKeyboardData), keyboard.read(kKeyboardData)};

    EXPECT_EQ(read, row.read);
    EXPECT_EQ(ports.accesses(), row.accesses);
}

// In keyboardByteWaitsForTheKernel, the first status is empty and 0x1E is read; the second is
// full, so 0x1E is returned again and the log ends at the status read.
INSTANTIATE_TEST_SUITE_P(Status, StatusChecked,
                         ::testing::Values(StatusCase{"nothingWaits",
                                                      {kEmpty},
                                                      {0x1E, 0x9E},
                                                      {readOf(kKeyboardStatus, kEmpty), readOf(kKeyboardData, 0x1E),
                                                       readOf(kKeyboardStatus, kEmpty), readOf(kKeyboardData, 0x9E)}},
                                           StatusCase{"keyboardByteWaitsForTheKernel",
                                                      {kEmpty, kKeyboardByteWaits},
                                                      {0x1E, 0x1E},
                                                      {readOf(kKeyboardStatus, kEmpty), readOf(kKeyboardData, 0x1E),
                                                       readOf(kKeyboardStatus, kKeyboardByteWaits)}},
                                           StatusCase{"mouseByteWaitsForTheKernel",
                                                      {kEmpty, kMouseByteWaits},
                                                      {0x1E, 0x1E},
                                                      {readOf(kKeyboardStatus, kEmpty), readOf(kKeyboardData, 0x1E),
                                                       readOf(kKeyboardStatus, kMouseByteWaits)}},
                                           // Nothing read yet: the port's byte is not known, and stays left.
                                           StatusCase{"byteWaitsFromTheStart",
                                                      {kKeyboardByteWaits, kEmpty},
                                                      {0x00, 0x1E},
                                                      {readOf(kKeyboardStatus, kKeyboardByteWaits),
                                                       readOf(kKeyboardStatus, kEmpty), readOf(kKeyboardData, 0x1E)}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusCheckedKeyboard, otherPortsGoStraightThrough)
{
    support::FakeBus ports;
    ports.script(kPorts[1].address, {0x41});
    StatusCheckedKeyboard keyboard(ports);

    keyboard.write(kControlRegister, kModeWord);
    EXPECT_EQ(keyboard.read(kPorts[1].address), 0x41);

    // Exactly two accesses: a status read before either would show up here as a third.
    EXPECT_EQ(ports.accesses(),
              (std::vector{support::writeOf(kControlRegister, kModeWord), readOf(kPorts[1].address, 0x41)}));
}

} // namespace
} // namespace lecport
