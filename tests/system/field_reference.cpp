// SPDX-License-Identifier: MIT
//
// What the main window's character field looks like showing a given text:
// the real window, on Qt's offscreen platform, with the text put straight
// into the field, so that nothing of the program's own reading or
// rendering is involved. The emulated-PC test compares the guest's field
// with these pictures, for the characters that OCR cannot read.
//   field_reference FOLDER TEXT...   writes FOLDER/U+XXXX.pgm for each text
#include "polling/port_polling.h"
#include "support/fake_bus.h"
#include "window/application.h"
#include "window/main_window.h"

#include <QDir>
#include <QImage>
#include <QLineEdit>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fputs("usage: field_reference FOLDER TEXT...\n", stderr);
        return 2;
    }
    lecport::Application application(argc, argv);
    lecport::support::FakeBus bus;
    lecport::PortPolling polling(bus);
    lecport::TForm1 form(polling);
    form.show();
    auto* field = form.findChild<QLineEdit*>(QStringLiteral("Ascii"));
    if (!field) {
        std::fputs("field_reference: no field named Ascii\n", stderr);
        return 1;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        const QString text = QString::fromUtf8(argv[i]);
        field->setText(text);
        QString name;
        for (const QChar c : text)
            name += QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        if (!field->grab()
                 .toImage()
                 .convertToFormat(QImage::Format_Grayscale8)
                 .save(folder.filePath(name + QStringLiteral(".pgm")), "PGM")) {
            std::fprintf(stderr, "field_reference: could not write %s\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
