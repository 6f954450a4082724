// SPDX-License-Identifier: MIT
//
// What each route reaches its device through, one entry a route: the bus
// of the processor's instructions, comedilib, the kernel's input layer.
// RoutedBus gives the real ones; the tests, recording fakes.
#pragma once

#include "comedi/comedi_library.h"
#include "input/event_device.h"
#include "polling/port_bus.h"

namespace lecport::settings {

struct RouteLibraries {
    PortBus& direct;
    comedi::Library& comedilib;
    input::InputDevices& inputs;
};

} // namespace lecport::settings
