// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace lecport::comedi {

// Which Comedi device holds the 8255, and where the setting said so.
struct Route {
    std::string device; // "/dev/comedi0"
    std::optional<unsigned> subdevice; // none: the device's first 8255
    std::string origin; // "/etc/lecport.conf, ligne 3", for messages

    friend bool operator==(const Route&, const Route&) = default;
};

} // namespace lecport::comedi
