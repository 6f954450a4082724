// SPDX-License-Identifier: MIT
#pragma once

#include "polling/port_bus.h"

#include <cstdint>

namespace lecport::bench {

// What any reading of port B must do a pass, and no more: the mode word, a
// read, a comparison. In a file of its own, through the bus's interface, as
// the polling calls it: the compiler sees no bus behind it, as it sees none
// behind the polling's.
PortValue bareLoop(PortBus& bus, PortValue last, std::int64_t passes);

} // namespace lecport::bench
