// SPDX-License-Identifier: MIT
//
// Who may open a device file, as its owner, group and mode say, and what a
// user it refuses can do about it: the advice of every route that reads
// through a kernel driver's device (Comedi's, the input layer's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lecport::devices {

// A device file's owner and group (their names, or numbers where they have
// none) and its permission bits.
struct DeviceAccess {
    std::string owner;
    std::string group;
    unsigned mode = 0;

    friend bool operator==(const DeviceAccess&, const DeviceAccess&) = default;
};

// None where the file cannot be looked at.
std::optional<DeviceAccess> deviceAccess(const std::string& path);

// How a route opens its device.
enum class Opening { ReadOnly, ReadWrite };

// For a user refused the device: join its group, where its bits let the
// group open it so; otherwise who may, and what an administrator does,
// as Debian's udev rule does for such devices with usualGroup. In French.
std::string whoMayOpen(const std::optional<DeviceAccess>& access, Opening opening, std::string_view usualGroup);

} // namespace lecport::devices
