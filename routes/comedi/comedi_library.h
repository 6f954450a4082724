// SPDX-License-Identifier: MIT
//
// What the program asks of comedilib, and nothing more: a device opened,
// its subdevices listed, and one instruction list that configures
// channels as inputs and reads every channel's bit. Comedilib itself is
// behind this (comedilib.h); tests put a recording fake in its place.
#pragma once

#include "devices/device_access.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lecport::comedi {

// Comedilib's answer when a call failed: its error number (errno's value
// for a failure of the system) and its own message for it.
struct LibraryFailure {
    int error;
    std::string message;
};

struct Subdevice {
    int type; // COMEDI_SUBD_*
    int channels;
};

// Comedi's number for a digital input/output subdevice (COMEDI_SUBD_DIO).
inline constexpr int kDigitalInputOutput = 5;

// An open device; closed when destroyed. Each call throws LibraryFailure.
class Device {
public:
    virtual ~Device() = default;

    virtual std::vector<Subdevice> subdevices() = 0;

    // One system call: each channel given configured as an input
    // (INSN_CONFIG_DIO_INPUT), in order, then the subdevice's bits read
    // (INSN_BITS, writing none), bit n for channel n. At most
    // kMostInputChannels channels.
    static constexpr std::size_t kMostInputChannels = 4;
    virtual std::uint32_t readBits(unsigned subdevice, std::span<const unsigned> inputChannels) = 0;
};

class Library {
public:
    virtual ~Library() = default;

    // Throws LibraryFailure.
    virtual std::unique_ptr<Device> open(const std::string& path) = 0;

    // Who may open the file, for a refusal's advice; none where it cannot
    // be told.
    virtual std::optional<devices::DeviceAccess> access(const std::string& path) = 0;
};

} // namespace lecport::comedi
