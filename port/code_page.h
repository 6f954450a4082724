// SPDX-License-Identifier: MIT
#pragma once

#include "port_types.h"

#include <string>

namespace lecport {

// The character that a byte of a program text stands for on screen: its
// Windows-1252 character, control codes as their Unicode pictures so that a
// byte like 0x07 is visible rather than blank, and the codes Windows-1252
// leaves undefined as the replacement character. 0 stands for no character:
// a text ends there.
char32_t screenCharacter(unsigned char code);

// A program text as those characters, in UTF-8, up to its first zero: what
// a terminal shows of it.
std::string screenTextUtf8(const DisplayText& text);

} // namespace lecport
