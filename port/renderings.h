// SPDX-License-Identifier: MIT
#pragma once

#include "port_types.h"

namespace lecport {

// "0" to "255": no sign, padding or grouping.
DisplayText renderDecimal(PortValue value);

// Exactly one character whose code is the value, untranslated: 0 gives a
// one-character text holding the zero character.
DisplayText renderCharacter(PortValue value);

// Eight "0"/"1" characters, most significant bit first.
DisplayText renderBinary(PortValue value);

// Two upper-case hexadecimal digits, no prefix or suffix.
DisplayText renderHex(PortValue value);

} // namespace lecport
