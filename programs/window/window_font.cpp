// SPDX-License-Identifier: MIT
#include "window_font.h"

#include <QStringList>

namespace lecport {

// Names the families in order of preference and sets the size in pixels, so that text height does
// not follow the screen's DPI.
QFont windowFont(int pixels)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    return font;
}

} // namespace lecport
