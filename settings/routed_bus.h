// SPDX-License-Identifier: MIT
#pragma once

#include "comedi/comedi_library.h"
#include "polling/port_bus.h"
#include "route_setting.h"

#include <memory>

namespace lecport::settings {

// The bus the program reads through, as its route says: the processor's
// instructions, or the 8255 through Comedi, or, for a setting that cannot
// be used, an 8255 whose every access is refused with the setting's reason.
// Ports off the 8255 ("Clavier") always take the processor's instructions.
class RoutedBus {
public:
    RoutedBus(const Route& route, PortBus& direct, comedi::Library& library);
    ~RoutedBus();
    RoutedBus(const RoutedBus&) = delete;
    RoutedBus& operator=(const RoutedBus&) = delete;

    PortBus& bus() { return eightTwoFiveFive_ ? *eightTwoFiveFive_ : direct_; }

private:
    PortBus& direct_;
    std::unique_ptr<PortBus> eightTwoFiveFive_; // none on the direct route
};

} // namespace lecport::settings
