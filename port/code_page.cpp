// SPDX-License-Identifier: MIT
#include "code_page.h"

#include <array>
#include <cstring>

namespace lecport {

namespace {

// Windows-1252 from 0x80 to 0x9F. The five codes it leaves undefined would
// decode to C1 controls, which no font draws: they show as the replacement
// character instead, so that every byte but 0 shows something.
constexpr char32_t kUndefined = U'\uFFFD';
constexpr std::array<char32_t, 32> kWindows1252High{
    U'\u20AC',  kUndefined, U'\u201A', U'\u0192', U'\u201E', U'\u2026',  U'\u2020', U'\u2021',
    U'\u02C6',  U'\u2030',  U'\u0160', U'\u2039', U'\u0152', kUndefined, U'\u017D', kUndefined,
    kUndefined, U'\u2018',  U'\u2019', U'\u201C', U'\u201D', U'\u2022',  U'\u2013', U'\u2014',
    U'\u02DC',  U'\u2122',  U'\u0161', U'\u203A', U'\u0153', kUndefined, U'\u017E', U'\u0178',
};

constexpr char32_t kControlPictures = U'\u2400';
constexpr char32_t kDeletePicture = U'\u2421';

void appendUtf8(std::string& text, char32_t character)
{
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | character >> 6);
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | character >> 12);
        text += static_cast<char>(0x80 | (character >> 6 & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

} // namespace

char32_t screenCharacter(unsigned char code)
{
    if (code < 0x20)
        return kControlPictures + code;
    if (code == 0x7F)
        return kDeletePicture;
    if (code >= 0x80 && code <= 0x9F)
        return kWindows1252High[code - 0x80];
    return code; // ASCII and the rest of Windows-1252 match Unicode
}

std::string screenTextUtf8(const DisplayText& text)
{
    std::string shown;
    for (std::size_t i = 0, length = std::strlen(text.c_str()); i < length; ++i)
        appendUtf8(shown, screenCharacter(static_cast<unsigned char>(text[i])));
    return shown;
}

} // namespace lecport
