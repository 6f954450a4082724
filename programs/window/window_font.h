// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>

namespace lecport {

inline constexpr int kWindowFontPixels = 11;

// "MS Sans Serif" where installed, otherwise a sans-serif face of the same
// pixel height.
QFont windowFont(int pixels = kWindowFontPixels);

} // namespace lecport
