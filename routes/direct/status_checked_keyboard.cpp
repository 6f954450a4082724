// SPDX-License-Identifier: MIT
#include "direct_bus.h"

#include "port/port_table.h"

namespace lecport {

// Hands port accesses to another bus, except that a keyboard data read looks at the status port
// first: while the output buffer is full, that byte is left alone and data_ is repeated.
StatusCheckedKeyboard::StatusCheckedKeyboard(PortBus& ports)
    : ports_(ports)
{}

void StatusCheckedKeyboard::beginReading()
{
    ports_.beginReading();
}

PortValue StatusCheckedKeyboard::read(PortAddress address)
{
    if (address != kKeyboardData)
        return ports_.read(address);
    if (!(ports_.read(kKeyboardStatus) & kOutputBufferFull))
        data_ = ports_.read(kKeyboardData);
    return data_;
}

void StatusCheckedKeyboard::write(PortAddress address, PortValue value)
{
    ports_.write(address, value);
}

} // namespace lecport
