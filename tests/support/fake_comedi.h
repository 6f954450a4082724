// SPDX-License-Identifier: MIT
#pragma once

#include "comedi/comedi_library.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lecport::support {

// A comedilib whose devices have scripted subdevices and bits, and which
// logs every call into a log it may share with a view and a bus:
// "open /dev/comedi0", "subdevices", "bits 2 input 0 8 16 20" (one system
// call: those channels configured as inputs, then a read), "bits 2",
// "close".
class FakeComedi final : public comedi::Library {
public:
    explicit FakeComedi(std::vector<std::string>& log);

    // An 8255 board's usual shape: an analog input, then the 8255.
    static constexpr unsigned kEightTwoFiveFive = 1;
    std::vector<comedi::Subdevice> subdevices{{1, 16}, {comedi::kDigitalInputOutput, 24}};
    // What every read of the bits answers: bit n for channel n.
    std::uint32_t bits = 0;
    // comedi_open() fails with this errno.
    std::optional<int> openError;
    // The n-th read of the bits from now (counting from 1) fails with this
    // errno.
    std::size_t failingRead = 0;
    int failingReadError = EIO;
    // Who may open the device; none: it cannot be told.
    std::optional<devices::DeviceAccess> deviceAccess = devices::DeviceAccess{"root", "iocard", 0660};
    // The 8255 driver's directions, as its io_bits: bit n set while channel
    // n is an output. Each configuration clears the bits of the channel's
    // group (port A, port B, port C's lower or upper half) and writes the
    // mode word that the directions make, which is kept here in order.
    std::uint32_t outputs = 0;
    std::vector<std::uint8_t> modeWords;

    std::unique_ptr<comedi::Device> open(const std::string& path) override;
    std::optional<devices::DeviceAccess> access(const std::string& path) override;

    std::vector<std::string>& log;
};

} // namespace lecport::support
