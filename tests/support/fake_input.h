// SPDX-License-Identifier: MIT
#pragma once

#include "input/event_device.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lecport::support {

// A kernel input layer whose event devices are listed as given, and whose
// devices answer scripted batches of events, one batch a take; it logs
// every call into a log it may share with a view and a bus: "list",
// "open /dev/input/event0", "take 4" (the events it answered: one system
// call), "close".
class FakeInput final : public input::InputDevices {
public:
    explicit FakeInput(std::vector<std::string>& log);

    // A PC's usual keyboards: the AT keyboard on the i8042, and a USB one.
    std::vector<input::EventDeviceInfo> devices{
        {"/dev/input/event0", "AT Translated Set 2 keyboard", "isa0060/serio0/input0"},
        {"/dev/input/event4", "Logitech USB Keyboard", "usb-0000:00:14.0-2/input0"}};
    // What each take answers, in turn; nothing once they are used up.
    std::deque<std::vector<input::InputEvent>> batches;
    // open() fails with this errno.
    std::optional<int> openError;
    // The n-th take from now (counting from 1) fails with this errno.
    std::size_t failingTake = 0;
    int failingTakeError = ENODEV;
    std::optional<devices::DeviceAccess> deviceAccess = devices::DeviceAccess{"root", "input", 0660};
    // What a wait for events does besides being logged ("wait"): a test's
    // clock moved on by as long as the wait may last, say.
    std::function<void(std::chrono::nanoseconds)> onWait;

    std::vector<input::EventDeviceInfo> list() override;
    std::unique_ptr<input::EventDevice> open(const std::string& path) override;
    std::optional<devices::DeviceAccess> access(const std::string& path) override;

    std::vector<std::string>& log;
};

// What the kernel's AT keyboard driver reports for one byte of a key: its
// scan code, the key's press (1), repeat (2) or release (0), and the end of
// the report.
std::vector<input::InputEvent> keyReport(std::int32_t scanCode, std::uint16_t key, std::int32_t value);

// Reports one after the other, in one batch.
std::vector<input::InputEvent> joined(const std::vector<std::vector<input::InputEvent>>& reports);

} // namespace lecport::support
