// SPDX-License-Identifier: MIT
#include "port_table.h"

#include <cstdio>

namespace lecport {

namespace {

// Answers lookups by selector index behind one shared range check, so that a bad index gives
// nullopt rather than a read outside the table, and formats port addresses for messages.
constexpr bool inTable(int index)
{
    return index >= 0 && index < static_cast<int>(kPorts.size());
}

} // namespace

std::optional<PortAddress> portAddressAt(int index)
{
    if (!inTable(index))
        return std::nullopt;
    return kPorts[static_cast<std::size_t>(index)].address;
}

std::optional<std::string_view> addressTextAt(int index)
{
    // Tested before the range check, which -1 fails and which would give nullopt instead.
    if (index == kNoSelection)
        return std::string_view{};
    if (!inTable(index))
        return std::nullopt;
    return kPorts[static_cast<std::size_t>(index)].addressText;
}

std::string portName(PortAddress port)
{
    char name[8];
    std::snprintf(name, sizeof name, "0x%04X", static_cast<unsigned>(port));
    return name;
}

} // namespace lecport
