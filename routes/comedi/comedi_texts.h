// SPDX-License-Identifier: MIT
//
// The details of a failed reading through Comedi, as the error box shows
// them: what happened and what to do about it, in French like the window.
#pragma once

#include "comedi_library.h"
#include "port/port_types.h"

#include <cstddef>
#include <optional>
#include <string>

namespace lecport::comedi {

struct Route;

// comedi_open() failed with this error: a missing device, one nobody
// attached, one the user may not open (and who may), or comedilib's own
// message.
std::string openRefusal(const Route& route, int error, const std::optional<devices::DeviceAccess>& access,
                        const std::string& libraryMessage);

// The driver refused an instruction, or another program holds the device.
std::string driverRefusal(const Route& route, const LibraryFailure& failure);

// The device has no 8255 subdevice, or the one named is none.
std::string noEightTwoFiveFive(const Route& route, std::size_t subdevices);
std::string notAnEightTwoFiveFive(const Route& route, std::size_t subdevices);

// What Comedi cannot do on the 8255: a mode word other than all inputs, or
// any other access than reading port B or C and writing the mode word.
std::string modeWordRefused(PortValue value);
std::string accessRefused(PortAddress address, bool write);

} // namespace lecport::comedi
