// SPDX-License-Identifier: MIT
#include "screen_text.h"

#include <array>
#include <cstring>

namespace lecport {

namespace {

// Windows-1252 from 0x80 to 0x9F. The five codes it leaves undefined would
// decode to C1 controls, which no font draws: they show as the replacement
// character instead, so that every byte but 0 shows something.
constexpr char16_t kUndefined = u'\uFFFD';
constexpr std::array<char16_t, 32> kWindows1252High{
    u'\u20AC', kUndefined, u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', kUndefined, u'\u017D', kUndefined,
    kUndefined, u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', kUndefined, u'\u017E', u'\u0178',
};

constexpr char16_t kControlPictures = u'\u2400';
constexpr char16_t kDeletePicture = u'\u2421';

constexpr char16_t screenCharacter(unsigned char code)
{
    if (code < 0x20)
        return static_cast<char16_t>(kControlPictures + code);
    if (code == 0x7F)
        return kDeletePicture;
    if (code >= 0x80 && code <= 0x9F)
        return kWindows1252High[code - 0x80];
    return code; // ASCII and the rest of Windows-1252 match Unicode
}

} // namespace

QString screenText(const DisplayText& text)
{
    const std::size_t length = std::strlen(text.c_str());
    QString shown(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (std::size_t i = 0; i < length; ++i)
        shown[static_cast<qsizetype>(i)] = QChar(screenCharacter(static_cast<unsigned char>(text[i])));
    return shown;
}

} // namespace lecport
