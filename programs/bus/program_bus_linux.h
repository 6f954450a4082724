// SPDX-License-Identifier: MIT
//
// Linux: the routes to "Clavier" and the 8255 are read once, from the
// options or the settings file, and each is reached that way.
#pragma once

#include "names/setting_names.h"
#include "settings/routed_bus.h"

#include <string>
#include <vector>

namespace lecport {

class ProgramBus {
public:
    ProgramBus(int argc, char** argv)
        : routed_(settings::chooseRoutes(std::vector<std::string>(argv, argv + argc), std::string(kSettingsFile)))
    {}

    PortBus& bus() { return routed_.bus(); }

private:
    settings::RoutedBus routed_;
};

} // namespace lecport
