// SPDX-License-Identifier: MIT
#pragma once

#include "port_types.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace lecport {

// The ports the user can choose, in the order of the port selector.
struct PortEntry {
    std::string_view name;
    PortAddress address;
    // Written by hand rather than formatted: the "H" suffix and the lack of
    // leading zeros differ from the value's hexadecimal rendering.
    std::string_view addressText;
};

inline constexpr std::array<PortEntry, 3> kPorts{{
    {"Clavier", 0x0060, "60H"},
    {"Port B", 0x0241, "241H"},
    {"Port C", 0x0242, "242H"},
}};

// The 8255 whose ports B and C are in the table: its four registers are
// ports A, B and C, then the control register.
inline constexpr PortAddress kPpiBase = 0x0240;
inline constexpr PortAddress kControlRegister = kPpiBase + 3;

constexpr bool onThe8255(PortAddress address)
{
    return address >= kPpiBase && address <= kControlRegister;
}

// 8255 mode-set word: bit 7 set (mode set), groups A and B in mode 0,
// ports A, B, C upper and C lower all inputs.
inline constexpr PortValue kModeWord = 0x9B;

// Every port the program touches: the table's, then the control register.
// The launcher opens exactly these to the window program, nothing more.
inline constexpr auto kProgramPorts = [] {
    std::array<PortAddress, kPorts.size() + 1> ports{};
    for (std::size_t i = 0; i < kPorts.size(); ++i)
        ports[i] = kPorts[i].address;
    ports.back() = kControlRegister;
    return ports;
}();

// Selector index meaning "no entry chosen".
inline constexpr int kNoSelection = -1;

// Lookups by selector index. An index outside the table has no address and,
// except for kNoSelection (the empty text), no address text.
std::optional<PortAddress> portAddressAt(int index);
std::optional<std::string_view> addressTextAt(int index);

// The mode word belongs to the index, not the address: every entry after the
// keyboard's is on the 8255.
constexpr bool needsModeWord(int index) { return index > 0; }

static_assert([] {
    for (int index = 0; index < static_cast<int>(kPorts.size()); ++index)
        if (needsModeWord(index) != onThe8255(kPorts[static_cast<std::size_t>(index)].address))
            return false;
    return true;
}(), "the entries that need the mode word are those on the 8255");

} // namespace lecport
