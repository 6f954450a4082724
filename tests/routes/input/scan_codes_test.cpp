// SPDX-License-Identifier: MIT
//
// The bytes of the keyboard controller's data port, rebuilt from what the
// kernel's AT keyboard driver reports: as QEMU's i8042 delivers them
// (checked on the emulated PC), here from the driver's events.
#include "input/scan_codes.h"
#include "support/fake_input.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <ostream>
#include <string>
#include <vector>

namespace lecport {
namespace {

using input::InputEvent;
using support::joined;
using support::keyReport;
using Bytes = std::vector<PortValue>;

// Feeds kernel input events one at a time to input::ScanCodes and checks the port bytes it appends
// to a vector. Each table row pairs a run of events with the bytes expected from it, and the one
// parameterized test plays the row through a fresh ScanCodes. The three values here are those
// Linux gives a key event: 1 for a press, 2 for a repeat, 0 for a release.
constexpr std::int32_t kPressed = 1;
constexpr std::int32_t kRepeated = 2;
constexpr std::int32_t kReleased = 0;

struct ScanCodeCase {
    const char* name;
    std::vector<InputEvent> events;
    Bytes bytes;

    friend void PrintTo(const ScanCodeCase& row, std::ostream* out) { *out << row.name; }
};

class RebuiltBytes : public ::testing::TestWithParam<ScanCodeCase> {};

TEST_P(RebuiltBytes, areThoseThePortCarried)
{
    // One object takes the whole row, so a row can show what an earlier event does to later ones,
    // as kDropped does.
    input::ScanCodes scanCodes;
    Bytes bytes;

    for (const InputEvent& event : GetParam().events)
        scanCodes.take(event, bytes);

    EXPECT_EQ(bytes, GetParam().bytes);
}

const InputEvent kDropped{input::kSynchronization, input::kDropped, 0};

// A release sets bit 7: 0x1E gives 0x9E. A reported code that already has bit 7 is an extended
// key: 0xCD gives 0xE0, then 0xCD & 0x7F = 0x4D. Pause, 0xC5, is the exception: prefix 0xE1, then
// two bytes that both take the release bit. After kDropped the first report yields nothing and the
// second gives 0x30.
INSTANTIATE_TEST_SUITE_P(
    Events, RebuiltBytes,
    ::testing::Values(
        ScanCodeCase{"press", keyReport(0x1E, KEY_A, kPressed), {0x1E}},
        ScanCodeCase{"release", keyReport(0x1E, KEY_A, kReleased), {0x9E}},
        ScanCodeCase{"repeat", keyReport(0x1E, KEY_A, kRepeated), {0x1E}},
        ScanCodeCase{"extendedPress", keyReport(0xCD, KEY_RIGHT, kPressed), {0xE0, 0x4D}},
        ScanCodeCase{"extendedRelease", keyReport(0xCD, KEY_RIGHT, kReleased), {0xE0, 0xCD}},
        ScanCodeCase{"pausePress", keyReport(0xC5, KEY_PAUSE, kPressed), {0xE1, 0x1D, 0x45}},
        ScanCodeCase{"pauseRelease", keyReport(0xC5, KEY_PAUSE, kReleased), {0xE1, 0x9D, 0xC5}},
        ScanCodeCase{"keysInOrder",
                     joined({keyReport(0x2A, KEY_LEFTSHIFT, kPressed), keyReport(0x1E, KEY_A, kPressed),
                             keyReport(0x1E, KEY_A, kReleased), keyReport(0x2A, KEY_LEFTSHIFT, kReleased)}),
                     {0x2A, 0x1E, 0x9E, 0xAA}},
        ScanCodeCase{"keyWithoutScanCode",
                     {{input::kKeyEvent, KEY_A, kPressed}, {input::kSynchronization, input::kReport, 0}},
                     {}},
        ScanCodeCase{"scanCodeOfAnotherReport",
                     {{input::kMiscellaneous, input::kScanCode, 0x1E},
                      {input::kSynchronization, input::kReport, 0},
                      {input::kKeyEvent, KEY_A, kPressed}},
                     {}},
        ScanCodeCase{"reportCutByAnOverflowIsLost",
                     joined({{kDropped}, keyReport(0x1E, KEY_A, kPressed), keyReport(0x30, KEY_B, kPressed)}),
                     {0x30}},
        ScanCodeCase{"codeOfNoTranslatingController", keyReport(0x1E0, KEY_A, kPressed), {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace lecport
