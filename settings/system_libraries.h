// SPDX-License-Identifier: MIT
//
// The real libraries of every route, as the programs read through them.
#pragma once

#include "comedi/comedilib.h"
#include "direct/direct_bus.h"
#include "input/evdev.h"
#include "settings/route_libraries.h"

namespace lecport::settings {

class SystemLibraries {
public:
    RouteLibraries libraries() { return {direct_, comedilib_, evdev_}; }

private:
    HardwareBus direct_;
    comedi::Comedilib comedilib_;
    input::Evdev evdev_;
};

} // namespace lecport::settings
