// SPDX-License-Identifier: MIT
#include "ui_test_support.h"
#include "window/screen_text.h"

#include <iconv.h>

#include <optional>

using namespace lecport;

// Checks screenText on chosen strings with fixed results, then on every single byte value against
// the C library's iconv. The table covers what depends on a whole string, such as stopping at the
// first zero. The sweep needs a working decoder and reports its mismatches together.
class ScreenTextTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheTextAsAUserReadsIt_data();
    void showsTheTextAsAUserReadsIt();
    void everyByteIsWhatAnotherDecoderSays();
};

namespace {

// The character a byte is in Windows-1252, as the C library's own decoder
// has it; nothing where it leaves the byte undefined.
class Windows1252 {
public:
    // UTF-32LE names its byte order, so iconv writes no byte order mark and a character takes
    // exactly the four bytes that decode() has room for.
    Windows1252()
        : decoder_(iconv_open("UTF-32LE", "CP1252"))
    {}
    ~Windows1252()
    {
        // A failed iconv_open leaves no descriptor to close.
        if (valid())
            iconv_close(decoder_);
    }
    // A copy would close the same descriptor a second time.
    Windows1252(const Windows1252&) = delete;
    Windows1252& operator=(const Windows1252&) = delete;

    bool valid() const { return decoder_ != reinterpret_cast<iconv_t>(-1); }

    std::optional<char32_t> decode(unsigned char byte)
    {
        char in = static_cast<char>(byte);
        char out[4];
        char* inAt = &in;
        char* outAt = out;
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        // Puts the descriptor back in its initial state, so that a byte refused earlier cannot
        // affect this one.
        iconv(decoder_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(decoder_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // Lowest byte first: 0x80 comes out as AC 20 00 00, giving 0x20AC, the euro sign. The
        // casts to unsigned char keep a byte such as AC from being sign-extended over the higher
        // ones.
        return static_cast<char32_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8
                                     | static_cast<unsigned char>(out[2]) << 16
                                     | static_cast<unsigned char>(out[3]) << 24);
    }

private:
    iconv_t decoder_;
};

} // namespace

void ScreenTextTest::showsTheTextAsAUserReadsIt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ascii") << QByteArray("241H") << "241H";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("zero alone") << QByteArray(1, '\0') << "";
    // The length is given because the constructor would otherwise stop at the zero and drop "cd".
    QTest::newRow("up to the first zero") << QByteArray("ab\0cd", 5) << "ab";
    QTest::newRow("control code") << QByteArray("\x01") << "\u2401";
    QTest::newRow("last control code") << QByteArray("\x1F") << "\u241F";
    QTest::newRow("delete") << QByteArray("\x7F") << "\u2421";
    QTest::newRow("euro") << QByteArray("\x80") << "€";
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
    // Passing the size keeps the bytes after a zero in the input, so the cut is left to
    // screenText.
    QCOMPARE(screenText(DisplayText(text.constData(), static_cast<std::size_t>(text.size()))), shown);
}

// All 256 bytes, against a decoder that is not the program's: control codes
// as their pictures, the undefined codes as the replacement character, the
// rest as Windows-1252 has them, 0 as nothing.
void ScreenTextTest::everyByteIsWhatAnotherDecoderSays()
{
    Windows1252 codePage;
    QVERIFY2(codePage.valid(), "the C library has no CP1252 decoder");
    QStringList wrong;
    // An int, since an unsigned char would wrap from 0xFF to 0 and never end the loop.
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const auto code = static_cast<unsigned char>(byte);
        QString expected;
        // The order matters: 0 would otherwise fall in the control range and give U+2400, and 0x7F
        // would be decoded as U+007F. Control codes are offset from 0x2400, so 0x1F gives U+241F.
        if (code == 0)
            expected = QString();
        else if (code < 0x20)
            expected = QChar(0x2400 + code);
        else if (code == 0x7F)
            expected = QChar(0x2421);
        else if (const auto decoded = codePage.decode(code))
            expected = QString::fromUcs4(&*decoded, 1);
        else
            expected = QChar(0xFFFD);
        const QString shown = screenText(DisplayText(1, static_cast<char>(code)));
        if (shown != expected)
            wrong << QStringLiteral("0x%1 shows U+%2, not U+%3")
                         .arg(byte, 2, 16, QLatin1Char('0'))
                         .arg(shown.isEmpty() ? 0 : shown.at(0).unicode(), 4, 16, QLatin1Char('0'))
                         .arg(expected.isEmpty() ? 0 : expected.at(0).unicode(), 4, 16, QLatin1Char('0'));
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

LECPORT_QTEST_MAIN(ScreenTextTest)
#include "screen_text_test.moc"
