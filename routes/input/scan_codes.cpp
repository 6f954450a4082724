// SPDX-License-Identifier: MIT
#include "scan_codes.h"

#include <array>

namespace lecport::input {

namespace {

constexpr PortValue kExtended = 0xE0;
constexpr PortValue kBreak = 0x80;
// atkbd's code for the Pause sequence: its last byte, 0x45, after E1 1D,
// reported as if it had followed 0xE0.
constexpr std::int32_t kPause = 0xC5;
constexpr std::array<PortValue, 3> kPausePress{0xE1, 0x1D, 0x45};
constexpr std::array<PortValue, 3> kPauseRelease{0xE1, 0x9D, 0xC5};

void append(std::vector<PortValue>& bytes, std::int32_t code, bool release)
{
    if (code == kPause) {
        const auto& sequence = release ? kPauseRelease : kPausePress;
        bytes.insert(bytes.end(), sequence.begin(), sequence.end());
        return;
    }
    if (code & kBreak)
        bytes.push_back(kExtended);
    bytes.push_back(static_cast<PortValue>((code & ~kBreak) | (release ? kBreak : 0)));
}

} // namespace

void ScanCodes::take(const InputEvent& event, std::vector<PortValue>& bytes)
{
    if (event.type == kSynchronization) {
        if (event.code == kDropped)
            dropped_ = true;
        else if (event.code == kReport)
            dropped_ = false;
        scanCode_.reset();
        return;
    }
    if (dropped_)
        return;
    if (event.type == kMiscellaneous && event.code == kScanCode) {
        scanCode_ = event.value;
    } else if (event.type == kKeyEvent && scanCode_) {
        // Set 1 codes fit in a byte: anything else comes from no
        // translating controller.
        if (*scanCode_ >= 0 && *scanCode_ <= 0xFF)
            append(bytes, *scanCode_, event.value == kRelease);
        scanCode_.reset();
    }
}

} // namespace lecport::input
