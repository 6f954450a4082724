// SPDX-License-Identifier: MIT
//
// Windows: the processor's instructions, the only way there; no setting.
#pragma once

#include "direct/direct_bus.h"

namespace lecport {

class ProgramBus {
public:
    ProgramBus(int, char**) {}

    PortBus& bus() { return keyboard_; }

private:
    HardwareBus direct_;
    StatusCheckedKeyboard keyboard_{direct_};
};

} // namespace lecport
