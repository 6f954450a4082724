// SPDX-License-Identifier: MIT
#pragma once

#include "port/port_types.h"

#include <QString>

namespace lecport {

// What a field shows for a program text: the text up to its first zero, as
// the code page's screen characters (port/code_page.h).
QString screenText(const DisplayText& text);

} // namespace lecport
