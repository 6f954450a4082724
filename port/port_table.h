// SPDX-License-Identifier: MIT
#pragma once

#include "port_types.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lecport {

// The ports the user can choose, in the order of the port selector.
struct PortEntry {
    std::string_view name;
    PortAddress address;
    // Written by hand rather than formatted: the "H" suffix and the lack of
    // leading zeros differ from the value's hexadecimal rendering.
    std::string_view addressText;
    // What the port's eight lines are called, bit n being this and n: the
    // 8255's pins PB0 to PB7, the keyboard controller's data bits D0 to D7.
    std::string_view lines;
};

inline constexpr std::array<PortEntry, 3> kPorts{{
    {"Clavier", 0x0060, "60H", "D"},
    {"Port B", 0x0241, "241H", "PB"},
    {"Port C", 0x0242, "242H", "PC"},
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

// The keyboard controller, whose data port is the table's "Clavier": its
// status register says whether a byte waits in the data port for the
// kernel, which takes it on the interrupt that follows.
inline constexpr PortAddress kKeyboardData = kPorts[0].address;
inline constexpr PortAddress kKeyboardStatus = 0x0064;
inline constexpr PortValue kOutputBufferFull = 0x01;

// The ports the program touches, by the device they belong to. The
// launcher opens the 8255's to the window program, and the keyboard
// controller's only where the settings say to read it directly.
inline constexpr std::array<PortAddress, 3> kEightTwoFiveFivePorts{kPorts[1].address, kPorts[2].address,
                                                                   kControlRegister};
inline constexpr std::array<PortAddress, 2> kKeyboardControllerPorts{kKeyboardData, kKeyboardStatus};

// Every port the program touches, and nothing more.
inline constexpr auto kProgramPorts = [] {
    std::array<PortAddress, kKeyboardControllerPorts.size() + kEightTwoFiveFivePorts.size()> ports{};
    std::size_t next = 0;
    for (const PortAddress port : kKeyboardControllerPorts)
        ports[next++] = port;
    for (const PortAddress port : kEightTwoFiveFivePorts)
        ports[next++] = port;
    return ports;
}();

constexpr bool onTheKeyboardController(PortAddress address)
{
    return address == kKeyboardData || address == kKeyboardStatus;
}

// How messages name a port: "0x0243".
std::string portName(PortAddress port);

// Selector index meaning "no entry chosen".
inline constexpr int kNoSelection = -1;

// Lookups by selector index. An index outside the table has no address and,
// except for kNoSelection (the empty text), no address text.
std::optional<PortAddress> portAddressAt(int index);
std::optional<std::string_view> addressTextAt(int index);

// The mode word belongs to the index, not the address: every entry after the
// keyboard's is on the 8255.
constexpr bool needsModeWord(int index)
{
    return index > 0;
}

static_assert(
    [] {
        for (int index = 0; index < static_cast<int>(kPorts.size()); ++index)
            if (needsModeWord(index) != onThe8255(kPorts[static_cast<std::size_t>(index)].address))
                return false;
        return true;
    }(),
    "the entries that need the mode word are those on the 8255");

} // namespace lecport
