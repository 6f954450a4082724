// SPDX-License-Identifier: MIT
//
// Linux: the routes to "Clavier" and the 8255 are read once, from the
// options or the settings file, and each is reached that way.
#pragma once

#include "comedi/comedilib.h"
#include "direct/direct_bus.h"
#include "input/evdev.h"
#include "settings/route_setting_names.h"
#include "settings/routed_bus.h"

#include <string>
#include <vector>

namespace lecport {

class ProgramBus {
public:
    ProgramBus(int argc, char** argv)
        : routed_(settings::chooseRoutes(std::vector<std::string>(argv, argv + argc), std::string(kSettingsFile)),
                  direct_, comedilib_, evdev_)
    {
    }

    PortBus& bus() { return routed_.bus(); }

private:
    HardwareBus direct_;
    comedi::Comedilib comedilib_;
    input::Evdev evdev_;
    settings::RoutedBus routed_;
};

} // namespace lecport
