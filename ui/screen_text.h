// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

#include <QString>

namespace lecport {

// What a field shows for a program text: the text up to its first zero,
// decoded from Windows-1252, with control codes as their Unicode pictures
// so that a byte like 0x07 is visible rather than blank, and the codes
// Windows-1252 leaves undefined as the replacement character.
QString screenText(const DisplayText& text);

} // namespace lecport
