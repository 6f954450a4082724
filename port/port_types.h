// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace lecport {

using PortAddress = std::uint16_t;
using PortValue = std::uint8_t;

// A text as the program shows it: 8-bit characters in the Windows-1252 code
// page, shown up to its first zero character. Turning it into screen
// characters is the window's business.
using DisplayText = std::string;

} // namespace lecport
