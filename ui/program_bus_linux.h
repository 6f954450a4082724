// SPDX-License-Identifier: MIT
//
// Linux: the route to the 8255 is read once, from the option or the
// settings file, and the 8255 is reached that way; "Clavier" always through
// the processor's instructions.
#pragma once

#include "comedi/comedilib.h"
#include "port/route_setting_names.h"
#include "settings/routed_bus.h"

#include <string>
#include <vector>

namespace lecport {

class ProgramBus {
public:
    ProgramBus(int argc, char** argv)
        : routed_(settings::chooseRoute(std::vector<std::string>(argv, argv + argc), std::string(kSettingsFile)),
                  direct_, comedilib_)
    {
    }

    PortBus& bus() { return routed_.bus(); }

private:
    HardwareBus direct_;
    comedi::Comedilib comedilib_;
    settings::RoutedBus routed_;
};

} // namespace lecport
