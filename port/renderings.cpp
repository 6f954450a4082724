// SPDX-License-Identifier: MIT
#include "renderings.h"

#include <charconv>

namespace lecport {

namespace {

// Turns one port byte into four independent texts, with no state kept between calls.
constexpr char hexDigit(unsigned nibble)
{
    return static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + (nibble - 10));
}

} // namespace

DisplayText renderDecimal(PortValue value)
{
    // Room for "255", the longest case; to_chars() writes no terminator, so result.ptr marks the
    // end.
    char digits[3];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return DisplayText(digits, result.ptr);
}

DisplayText renderCharacter(PortValue value)
{
    return DisplayText(1, static_cast<char>(value));
}

DisplayText renderBinary(PortValue value)
{
    DisplayText bits(8, '0');
    for (unsigned bit = 0; bit < 8; ++bit) {
        // Bit 0 lands in the last place: 0x9B gives "10011011".
        if ((value >> bit) & 1u)
            bits[7 - bit] = '1';
    }
    return bits;
}

DisplayText renderHex(PortValue value)
{
    return {hexDigit(value >> 4), hexDigit(value & 0x0Fu)};
}

} // namespace lecport
