// SPDX-License-Identifier: MIT
#include "screen_text.h"
#include "ui_test_support.h"

using namespace lecport;

// Runs screenText over a table of byte strings and compares each result with the Unicode text a
// user should see.
class ScreenTextTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheTextAsAUserReadsIt_data();
    void showsTheTextAsAUserReadsIt();
};

void ScreenTextTest::showsTheTextAsAUserReadsIt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("241H") << "241H";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("zero alone") << QByteArray(1, '\0') << "";
    // The explicit length 5 keeps the bytes after the zero in the array; without it the array
    // would end at "ab" and the row would not test the cut.
    QTest::newRow("up to the first zero") << QByteArray("ab\0cd", 5) << "ab";
    // Codes below 0x20 map to U+2400 plus the code, so 0x01 gives U+2401 and 0x1F gives U+241F;
    // 0x7F falls outside that run and has U+2421.
    QTest::newRow("control code") << QByteArray("\x01") << "\u2401";
    QTest::newRow("last control code") << QByteArray("\x1F") << "\u241F";
    QTest::newRow("delete") << QByteArray("\x7F") << "\u2421";
    QTest::newRow("euro") << QByteArray("\x80") << "€";
    // Windows-1252 assigns no character to 0x81 or 0x9D, hence the replacement character.
    QTest::newRow("undefined 0x81") << QByteArray("\x81") << "\uFFFD";
    QTest::newRow("quote") << QByteArray("\x92") << "\u2019";
    QTest::newRow("undefined 0x9D") << QByteArray("\x9D") << "\uFFFD";
    QTest::newRow("Y diaeresis 0x9F") << QByteArray("\x9F") << "Ÿ";
    QTest::newRow("no-break space") << QByteArray("\xA0") << "\u00A0";
    QTest::newRow("e acute") << QByteArray("\xE9") << "é";
    QTest::newRow("y diaeresis 0xFF") << QByteArray("\xFF") << "ÿ";
}

void ScreenTextTest::showsTheTextAsAUserReadsIt()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    QCOMPARE(screenText(DisplayText(text.constData(), static_cast<std::size_t>(text.size()))), shown);
}

LECPORT_QTEST_MAIN(ScreenTextTest)
#include "screen_text_test.moc"
