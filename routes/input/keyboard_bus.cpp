// SPDX-License-Identifier: MIT
#include "keyboard_bus.h"

#include "keyboard_texts.h"
#include "port/port_table.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace lecport::input {

namespace {

// The kernel's AT keyboard driver on the i8042's keyboard port, as it
// names the keyboard whose codes the controller translates to set 1.
constexpr std::string_view kAtKeyboard = "AT Translated Set 2 keyboard";
// Compared as a prefix, because the kernel's physical path goes on after the port, as in
// "isa0060/serio0/input0".
constexpr std::string_view kKeyboardPort = "isa0060/serio0";

constexpr std::size_t kEventsPerTake = 64;

} // namespace

KeyboardError::KeyboardError(std::string reason)
    : PortAccessError(kMessage, std::move(reason))
{}

KeyboardBus::KeyboardBus(PortBus& others, InputDevices& devices)
    : others_(others)
    , devices_(devices)
{}

KeyboardBus::~KeyboardBus() = default;

// Only notes that a reading starts. The catching up waits for the first read of the data port, so
// a reading of other ports does not open the keyboard.
void KeyboardBus::beginReading()
{
    others_.beginReading();
    readingStarted_ = true;
}

PortValue KeyboardBus::read(PortAddress address)
{
    if (address != kKeyboardData)
        return others_.read(address);
    if (std::exchange(readingStarted_, false)) {
        catchUp();
    } else if (readsOfHeld_ >= kReadsPerByte) {
        if (waiting_.empty())
            takeEvents();
        if (!waiting_.empty()) {
            held_ = waiting_.front();
            waiting_.pop_front();
            readsOfHeld_ = 0;
        }
    }
    ++readsOfHeld_;
    return held_;
}

bool KeyboardBus::waitForChange(PortAddress address, std::chrono::nanoseconds within)
{
    if (address != kKeyboardData)
        return others_.waitForChange(address, within);
    // No wait while the next read has something to do at once: catch up, show the held byte again,
    // or move on to a queued one.
    if (readingStarted_ || readsOfHeld_ < kReadsPerByte || !waiting_.empty())
        return true;
    try {
        device().waitForEvents(within);
    } catch (const SystemFailure& failure) {
        device_.reset();
        throw KeyboardError(readFailure(path_, failure.error));
    }
    // Also reached when the time ran out or a signal came, so true does not promise a new byte.
    return true;
}

void KeyboardBus::write(PortAddress address, PortValue value)
{
    // Checked before the other bus is involved, so a write to the controller does not reach the
    // hardware through it.
    if (onTheKeyboardController(address))
        throw KeyboardError(writeRefused(address));
    others_.write(address, value);
}

// What waited since the last reading is past: the port holds its last
// byte, and the next byte to come shows at once.
void KeyboardBus::catchUp()
{
    device();
    // A take is bounded, so it is repeated until one brings no event.
    while (takeEvents()) {}
    if (!waiting_.empty())
        held_ = waiting_.back();
    waiting_.clear();
    readsOfHeld_ = kReadsPerByte;
}

bool KeyboardBus::takeEvents()
{
    std::array<InputEvent, kEventsPerTake> events;
    std::size_t taken = 0;
    try {
        taken = device().take(events);
    } catch (const SystemFailure& failure) {
        // Found afresh next time: the keyboard may have been unplugged.
        device_.reset();
        throw KeyboardError(readFailure(path_, failure.error));
    }
    arrived_.clear();
    for (std::size_t i = 0; i < taken; ++i)
        scanCodes_.take(events[i], arrived_);
    waiting_.insert(waiting_.end(), arrived_.begin(), arrived_.end());
    // Tells of events, not bytes: a batch that completes no byte still returns true, and catchUp
    // goes on draining.
    return taken > 0;
}

EventDevice& KeyboardBus::device()
{
    if (device_)
        return *device_;
    const auto found = devices_.list();
    const auto keyboard = std::find_if(found.begin(), found.end(), [](const EventDeviceInfo& info) {
        return info.name == kAtKeyboard && info.physical.starts_with(kKeyboardPort);
    });
    if (keyboard == found.end())
        throw KeyboardError(noAtKeyboard());
    try {
        device_ = devices_.open(keyboard->path);
    } catch (const SystemFailure& failure) {
        // The device's access rights are looked up for permission errors alone, the ones whose
        // text uses them.
        const bool refused = failure.error == EACCES || failure.error == EPERM;
        throw KeyboardError(
            openRefusal(keyboard->path, failure.error, refused ? devices_.access(keyboard->path) : std::nullopt));
    }
    // Reached once the opening has succeeded. The decoder starts anew, so that a scan code left
    // pending by the former device is not paired with a key event of this one.
    path_ = keyboard->path;
    scanCodes_ = {};
    return *device_;
}

} // namespace lecport::input
