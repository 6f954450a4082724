// SPDX-License-Identifier: MIT
#include "bare_loop.h"

#include "port/port_table.h"

namespace lecport::bench {

PortValue bareLoop(PortBus& bus, PortValue last, std::int64_t passes)
{
    PortValue changes = 0;
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        bus.write(kControlRegister, kModeWord);
        const PortValue value = bus.read(kPorts[1].address);
        if (value != last) {
            last = value;
            ++changes;
        }
    }
    return static_cast<PortValue>(last + changes);
}

} // namespace lecport::bench
