// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_bus.h"
#include "settings/route_libraries.h"
#include "settings/route_setting.h"

#include <memory>

namespace lecport::settings {

// The bus the program reads through, as its routes say: "Clavier" through
// the kernel's input layer or the processor's instructions, the 8255
// through those or Comedi; for a setting that cannot be used, a device
// whose every access is refused with the setting's reason. Every other
// port takes the processor's instructions.
class RoutedBus {
public:
    // Through the system's own: the processor's instructions, comedilib,
    // the kernel's input layer.
    explicit RoutedBus(const Routes& routes);
    // Through those given, as the tests' fakes.
    RoutedBus(const Routes& routes, const RouteLibraries& libraries);
    ~RoutedBus();
    RoutedBus(const RoutedBus&) = delete;
    RoutedBus& operator=(const RoutedBus&) = delete;

    PortBus& bus();

private:
    struct SystemLibraries;
    RoutedBus(const Routes& routes, std::unique_ptr<SystemLibraries> system);

    std::unique_ptr<SystemLibraries> system_; // where made with the system's
    PortBus& direct_;
    std::unique_ptr<PortBus> keyboard_;
    std::unique_ptr<PortBus> eightTwoFiveFive_; // none on the direct route
};

} // namespace lecport::settings
