// SPDX-License-Identifier: MIT
//
// Linux: the routes to "Clavier" and the 8255 are read once, from the
// options or the settings file, and each is reached that way.
#pragma once

#include "settings/route_setting_names.h"
#include "settings/routed_bus.h"
#include "settings/system_libraries.h"

#include <string>
#include <vector>

namespace lecport {

class ProgramBus {
public:
    ProgramBus(int argc, char** argv)
        : routed_(settings::chooseRoutes(std::vector<std::string>(argv, argv + argc), std::string(kSettingsFile)),
                  libraries_.libraries())
    {}

    PortBus& bus() { return routed_.bus(); }

private:
    settings::SystemLibraries libraries_;
    settings::RoutedBus routed_;
};

} // namespace lecport
