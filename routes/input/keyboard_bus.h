// SPDX-License-Identifier: MIT
#pragma once

#include "event_device.h"
#include "polling/port_bus.h"
#include "scan_codes.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace lecport::input {

// A reading of "Clavier" through the kernel's input layer that could not
// go on.
class KeyboardError : public PortAccessError {
public:
    static constexpr const char* kMessage = "Lecture du clavier impossible.";

    explicit KeyboardError(std::string reason);
};

// The keyboard controller's data port, rebuilt from the events the
// kernel's AT keyboard driver reports, so that no byte is taken from the
// kernel; every other port through the bus it is given. It needs no port
// right and works on a locked-down kernel: only the right to read the
// keyboard's event device, which it never grabs.
//
// The port holds the byte it carried last. A reading starts with the last
// byte of the events that waited since the one before, which are not
// played again; then each new byte in turn, each for at least two reads,
// the compare and the show of a change, so that none goes unseen. A pass
// costs at most one system call, none while bytes wait their turn.
//
// The device is opened at the first reading of the port, and again after a
// failure, so that a keyboard plugged in since is found.
class KeyboardBus final : public PortBus {
public:
    KeyboardBus(PortBus& others, InputDevices& devices);
    ~KeyboardBus() override;

    void beginReading() override;
    PortValue read(PortAddress address) override;
    void write(PortAddress address, PortValue value) override;
    // The kernel says when a key comes: the data port waits for its next
    // event, unless a byte is still to show.
    bool waitForChange(PortAddress address, std::chrono::nanoseconds within) override;

    // The reads each byte lasts at least.
    static constexpr unsigned kReadsPerByte = 2;

private:
    EventDevice& device();
    // One take of the events waiting: whether any came.
    bool takeEvents();
    void catchUp();

    PortBus& others_;
    InputDevices& devices_;
    std::unique_ptr<EventDevice> device_;
    std::string path_;
    ScanCodes scanCodes_;
    std::vector<PortValue> arrived_;
    std::deque<PortValue> waiting_;
    PortValue held_ = 0;
    unsigned readsOfHeld_ = kReadsPerByte;
    bool readingStarted_ = false;
};

} // namespace lecport::input
