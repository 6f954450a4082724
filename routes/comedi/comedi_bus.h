// SPDX-License-Identifier: MIT
#pragma once

#include "comedi_library.h"
#include "comedi_route.h"
#include "polling/port_bus.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lecport::comedi {

// A reading of the 8255 through Comedi that could not go on.
class ComediError : public PortAccessError {
public:
    static constexpr const char* kMessage = "Lecture du 8255 par Comedi impossible.";

    explicit ComediError(std::string reason);
};

// The 8255 of the port table through the kernel's Comedi driver, which
// needs no port right and works on a locked-down kernel; every other port
// through the bus it is given. Ports B and C are the subdevice's channels
// 8 to 15 and 16 to 23. The mode word cannot be written as such: each write
// of it makes every line an input before the next read, through the
// driver's four direction groups (port A, port B, port C's two halves),
// each of which the driver carries out by writing the mode word the
// directions make, 0x9B while every line is an input. Those four
// configurations go with the read, in one system call, so a pass costs
// one, even over both ports: the bits it reads serve each port once.
//
// The device is opened at its first use, and again after a failure, so
// that one attached since is found.
class ComediBus final : public PortBus {
public:
    ComediBus(PortBus& others, Library& library, Route route);
    ~ComediBus() override;

    void beginReading() override;
    PortValue read(PortAddress address) override;
    void write(PortAddress address, PortValue value) override;
    // The 8255's lines are polled: only the others' ports may wait.
    bool waitForChange(PortAddress address, std::chrono::nanoseconds within) override;

private:
    Device& device();

    PortBus& others_;
    Library& library_;
    Route route_;
    std::unique_ptr<Device> device_;
    unsigned subdevice_ = 0;
    bool configurationDue_ = false;
    // The last call's bits, and the ports they served, a bit each.
    std::optional<std::uint32_t> bits_;
    unsigned served_ = 0;
};

} // namespace lecport::comedi
