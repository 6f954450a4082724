// SPDX-License-Identifier: MIT
//
// The details of a "Clavier" reading through the kernel's input layer that
// could not go on, as the error box shows them: what happened and what to
// do about it, in French like the window.
#pragma once

#include "devices/device_access.h"
#include "port/port_types.h"

#include <optional>
#include <string>

namespace lecport::input {

// No AT keyboard behind the keyboard controller: USB keyboards only.
std::string noAtKeyboard();

// The keyboard's event device could not be opened with this error.
std::string openRefusal(const std::string& path, int error, const std::optional<devices::DeviceAccess>& access);

// Reading its events failed: the keyboard went away, or another error.
std::string readFailure(const std::string& path, int error);

// The program writes nothing to the keyboard controller.
std::string writeRefused(PortAddress address);

} // namespace lecport::input
