// SPDX-License-Identifier: MIT
#include "screen_text.h"

#include "port/code_page.h"

#include <cstring>

namespace lecport {

// Converts byte by byte, so a byte before the first zero gives one QChar; unsigned char keeps
// bytes above 127 from becoming negative codes.
QString screenText(const DisplayText& text)
{
    const std::size_t length = std::strlen(text.c_str());
    QString shown(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (std::size_t i = 0; i < length; ++i)
        shown[static_cast<qsizetype>(i)] =
            QChar(static_cast<char16_t>(screenCharacter(static_cast<unsigned char>(text[i]))));
    return shown;
}

} // namespace lecport
