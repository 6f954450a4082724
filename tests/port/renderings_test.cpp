// SPDX-License-Identifier: MIT
#include "port/renderings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace lecport {
namespace {

// Checks the four texts made from a port byte: decimal, character, binary and hex. A table
// compares chosen bytes with texts written out by hand, which settles padding and letter case; a
// loop over all 256 values then turns each form back into the number. The character form has no
// column in the table, as its expected text is derived from the value itself.
struct RenderingCase {
    const char* name;
    PortValue value;
    DisplayText decimal;
    DisplayText binary;
    DisplayText hex;

    friend void PrintTo(const RenderingCase& row, std::ostream* out) { *out << row.name; }
};

class Renderings : public ::testing::TestWithParam<RenderingCase> {};

TEST_P(Renderings, rendersTheValueInEveryForm)
{
    const auto& row = GetParam();
    EXPECT_EQ(renderDecimal(row.value), row.decimal);
    // From 128 up the cast may give a negative char, but the byte is the same, and that is what
    // the text holds.
    EXPECT_EQ(renderCharacter(row.value), DisplayText(1, static_cast<char>(row.value)));
    EXPECT_EQ(renderBinary(row.value), row.binary);
    EXPECT_EQ(renderHex(row.value), row.hex);
}

// Rows sit where a digit rule changes: 9 to 10 turns the low hex digit from 9 into A, 159 to 160
// does the same for the high one, and 99 to 100 adds a decimal digit. Decimal is not padded, while
// binary keeps eight digits and hex two.
INSTANTIATE_TEST_SUITE_P(Table, Renderings,
                         ::testing::Values(RenderingCase{"zero", 0, "0", "00000000", "00"},
                                           RenderingCase{"one", 1, "1", "00000001", "01"},
                                           RenderingCase{"five", 5, "5", "00000101", "05"},
                                           RenderingCase{"lastDigitNine", 9, "9", "00001001", "09"},
                                           RenderingCase{"firstLetterTen", 10, "10", "00001010", "0A"},
                                           RenderingCase{"fifteen", 15, "15", "00001111", "0F"},
                                           RenderingCase{"highNibbleOnly", 16, "16", "00010000", "10"},
                                           RenderingCase{"letterA", 65, "65", "01000001", "41"},
                                           RenderingCase{"twoDigitsMax", 99, "99", "01100011", "63"},
                                           RenderingCase{"threeDigitsMin", 100, "100", "01100100", "64"},
                                           RenderingCase{"highBitOnly", 128, "128", "10000000", "80"},
                                           RenderingCase{"modeWord", 155, "155", "10011011", "9B"},
                                           RenderingCase{"highDigitNine", 159, "159", "10011111", "9F"},
                                           RenderingCase{"highLetterA", 160, "160", "10100000", "A0"},
                                           RenderingCase{"twoLetters", 171, "171", "10101011", "AB"},
                                           RenderingCase{"allBits", 255, "255", "11111111", "FF"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Renderings, zeroIsOneZeroCharacterNotAnEmptyText)
{
    const DisplayText text = renderCharacter(0);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], '\0');
}

// Cheap properties over every byte: the forms have their fixed lengths and
// each numeric form reads back as the value itself.
TEST(Renderings, everyByteReadsBackFromEachForm)
{
    // The counter is wider than a byte on purpose: a byte would wrap from 255 to 0 and the loop
    // would not end.
    for (unsigned value = 0; value <= 255; ++value) {
        SCOPED_TRACE(value);
        const auto byte = static_cast<PortValue>(value);

        const auto decimal = renderDecimal(byte);
        EXPECT_EQ(decimal, std::to_string(value));

        const auto character = renderCharacter(byte);
        ASSERT_EQ(character.size(), 1u);
        // Without the cast to unsigned char, 200 could compare as -56.
        EXPECT_EQ(static_cast<unsigned char>(character[0]), value);

        const auto binary = renderBinary(byte);
        ASSERT_EQ(binary.size(), 8u);
        // stoul alone is too lenient: it skips leading blanks and accepts a sign, so the
        // characters are checked first.
        EXPECT_EQ(binary.find_first_not_of("01"), DisplayText::npos);
        EXPECT_EQ(std::stoul(binary, nullptr, 2), value);

        const auto hex = renderHex(byte);
        ASSERT_EQ(hex.size(), 2u);
        // Also fixes the capitals, since stoul would read "ab" as readily as "AB".
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), DisplayText::npos) << hex;
        EXPECT_EQ(std::stoul(hex, nullptr, 16), value);
    }
}

} // namespace
} // namespace lecport
