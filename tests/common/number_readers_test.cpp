#include "common/number_readers.h"

#include "reference_number_readers.h"

#include <gtest/gtest.h>

#include "show_text.h"

#include <optional>
#include <random>
#include <string>

using namespace tarvel;

namespace {

using tarvel::test::show;

constexpr std::int32_t cMin = INT32_MIN;
constexpr std::uint32_t cAll = 4294967295u;

// A text of `n` copies of `c`.
std::u16string rep(std::size_t n, char16_t c) { return std::u16string(n, c); }

} // namespace

TEST(NumberReaders, MyHexToBinTable)
{
    struct Row {
        std::u16string in;
        std::int32_t value;
        bool clears; // bNum is cleared; otherwise it is left as it was
    };
    const Row rows[] = {
        {u"$FFFFFFFF", -1, false},
        {u"$100000000", 0, false},
        {u"$123456789", 591751049, false},
        {u"$1f", 31, false},
        {u"0x1f", 31, false},
        {u"0X1F", 31, false},
        {u"$80000000", cMin, false},
        {u"$", 0, false},
        {u"0x", 0, false},
        {u"$1G", 0, true},
        // no prefix
        {u"%101", 0, true},
        {u"B101", 0, true},
        {u"b101", 0, true},
        {u"%102", 0, true},
        {u"%", 0, true},
        {u"007", 0, true},
        {u"0", 0, true},
        {u"12a", 0, true},
        {u"4294967296", 0, true},
        {u"2147483648", 0, true},
        {u"-2147483648", 0, true},
        {u"-5", 0, true},
        {u"+5", 0, true},
        {u"+-5", 0, true},
        {u"++5", 0, true},
        {u"-", 0, true},
        {u"+", 0, true},
        // empty or blank: nothing to convert, bNum untouched
        {u"", 0, false},
        {u" \t\r\n", 0, false},
        // blanks after the prefix and after the digits are ignored, not between digits
        {u"$ 1F", 31, false},
        {u"$\t1F\r\n", 31, false},
        {u"$1 F", 0, true},
        // not trimmed first: a leading blank hides the prefix
        {u" $1F", 0, true},
        // prefix, blanks only
        {u"0x   ", 0, false},
        // a character above 255 is no digit, even when its low byte is one
        {u"$1\u0131", 0, true},
        {u"$\u0141", 0, true},
        // at most 999 characters after the prefix are looked at
        {u"$" + rep(998, u'0') + u"1G", 1, false},
        {u"$" + rep(999, u'0') + u"G", 0, false},
        {u"$" + rep(997, u'0') + u"1G", 0, true},
        {u"0x" + rep(998, u'0') + u"F" + u"Z", 15, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(show(r.in));
        bNum = true;
        EXPECT_EQ(MyHexToBin(r.in), r.value);
        EXPECT_EQ(bNum, !r.clears);
        // It never sets the flag.
        bNum = false;
        EXPECT_EQ(MyHexToBin(r.in), r.value);
        EXPECT_FALSE(bNum);
    }
}

TEST(NumberReaders, IsStringNumericTable)
{
    struct Row {
        std::u16string in;
        bool ok;
        std::optional<std::int32_t> value; // nullopt: `i` is left as the caller set it
    };
    const Row rows[] = {
        {u"$FFFFFFFF", true, -1},
        {u"$100000000", true, 0},
        {u"$123456789", true, 591751049},
        {u"$1f", true, 31},
        {u"0x1f", true, 31},
        {u"0X1F", true, 31},
        {u"$80000000", true, cMin},
        {u"$", true, 0},
        {u"0x", true, 0},
        {u"$1G", false, 0},
        {u"%101", true, 5},
        {u"B101", true, 5},
        {u"b101", true, 5},
        {u"%102", false, std::nullopt},
        {u"%", true, 0},
        {u"007", true, 7},
        {u"0", true, 0},
        {u"12a", false, cMin},
        {u"4294967296", true, 0},
        {u"4294967297", true, 1},
        {u"2147483648", true, cMin},
        {u"-2147483648", true, cMin},
        {u"-5", true, -5},
        {u"+5", true, 5},
        {u"+-5", true, -5},
        {u"++5", false, cMin},
        {u"-", true, 0},
        {u"+", true, 0},
        // empty or blank: true, `i` untouched
        {u"", true, std::nullopt},
        {u"  \t ", true, std::nullopt},
        // trimmed before the prefix test
        {u" $1F", true, 31},
        {u"\t0x1f\r\n", true, 31},
        {u"$ 1F", true, 31},
        {u"$1 F", false, 0},
        // binary digits start right after the prefix; trailing blanks are trimmed
        {u"B 1", false, std::nullopt},
        {u"B11 ", true, 3},
        {u"B1 1", false, std::nullopt},
        {u"%" + rep(33, u'1'), true, -1},
        // one blank may stand after the minus sign, not two; any after a plus
        {u"- 5", true, -5},
        {u"-  5", false, cMin},
        {u"+     5", true, 5},
        {u"-\t5", false, cMin},
        {u"+ -5", false, cMin},
        {u"+ ", true, 0},
        {u"-5 ", true, -5},
        {u"5 5", false, cMin},
        // decimal digits are judged by the low 8 bits of the code
        {u"\u0130\u0131", true, 1},
        {u"-\u0131", true, -1},
        {u"$\u0131", false, 0},
        {u"B\u0131", false, std::nullopt},
        // after a "+" at most 999 characters are read
        {u"+" + rep(998, u'0') + u"7x", true, 7},
        {u"+" + rep(997, u'0') + u"7x", false, cMin},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(show(r.in));
        std::int32_t i = 24301;
        EXPECT_EQ(IsStringNumeric(r.in, i), r.ok);
        EXPECT_EQ(i, r.value.value_or(24301));
    }
}

TEST(NumberReaders, IsUStringNumericTable)
{
    struct Row {
        std::u16string in;
        bool ok;
        std::uint32_t value;
        bool hexFailed = false; // bNum ends cleared
    };
    const Row rows[] = {
        {u"$FFFFFFFF", true, 4294967295u},
        {u"$100000000", true, 0},
        {u"$123456789", true, 591751049},
        {u"$1f", true, 31},
        {u"0x1f", true, 31},
        {u"0X1F", true, 31},
        {u"$80000000", true, 2147483648u},
        {u"$", true, 0},
        {u"0x", true, 0},
        {u"$1G", false, 0, true},
        {u"%101", true, 5},
        {u"B101", true, 5},
        {u"b101", true, 5},
        {u"%102", false, cAll},
        {u"%", true, 0},
        {u"007", true, 7},
        {u"0", true, 0},
        {u"12a", false, cAll},
        {u"4294967296", true, 0},
        {u"4294967297", true, 1},
        {u"2147483648", true, 2147483648u},
        {u"-2147483648", false, cAll},
        {u"-5", false, cAll},
        {u"+5", false, cAll},
        {u"+-5", false, cAll},
        {u"++5", false, cAll},
        {u"-", false, cAll},
        {u"+", false, cAll},
        // empty or blank: true, all bits set
        {u"", true, cAll},
        {u" \r\n", true, cAll},
        {u" $1F ", true, 31},
        {u"$ 1F", true, 31},
        {u"$1 F", false, 0, true},
        {u"B 1", false, cAll},
        {u" 5", true, 5},
        {u"5 5", false, cAll},
        {u"\u0130\u0131", true, 1},
        {u"$\u0131", false, 0, true},
        {u"%1\u0131", false, cAll},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(show(r.in));
        bNum = false; // set on entry
        std::uint32_t i = 24301;
        EXPECT_EQ(IsUStringNumeric(r.in, i), r.ok);
        EXPECT_EQ(i, r.value);
        EXPECT_EQ(bNum, !r.hexFailed);
    }
}

// The parsers set bNum before converting hexadecimal text, so a flag left
// cleared by an earlier failure does not make a valid text fail.
TEST(NumberReaders, StaleClearedFlagDoesNotLeak)
{
    bNum = true;
    MyHexToBin(u"$XY");
    ASSERT_FALSE(bNum);
    std::int32_t i = 0;
    EXPECT_TRUE(IsStringNumeric(u"$41", i));
    EXPECT_EQ(i, 0x41);
    EXPECT_TRUE(bNum);

    MyHexToBin(u"$XY");
    std::uint32_t u = 0;
    EXPECT_TRUE(IsUStringNumeric(u"$41", u));
    EXPECT_EQ(u, 0x41u);

    // A decimal or binary text leaves the flag as it was in IsStringNumeric.
    MyHexToBin(u"$XY");
    EXPECT_TRUE(IsStringNumeric(u"B1", i));
    EXPECT_FALSE(bNum);
}

// Random texts over an alphabet of the characters that matter, held against
// the plain rendering of the rules.
TEST(NumberReaders, AgreeWithPlainRules)
{
    const std::u16string alphabet = u"$0xXbB%+-19aAfFgG \t\r\u0100\u0130\u0131\u0158";
    std::mt19937 rng(20261222);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> len(0, 10);
    for (int n = 0; n < 50000; ++n) {
        std::u16string s;
        for (int k = len(rng); k > 0; --k)
            s += alphabet[pick(rng)];
        SCOPED_TRACE(show(s));
        for (bool start : {false, true}) {
            bNum = reference::bNum = start;
            ASSERT_EQ(MyHexToBin(s), reference::MyHexToBin(s));
            ASSERT_EQ(bNum, reference::bNum);

            std::int32_t i = 77, ri = 77;
            ASSERT_EQ(IsStringNumeric(s, i), reference::IsStringNumeric(s, ri));
            ASSERT_EQ(i, ri);
            ASSERT_EQ(bNum, reference::bNum);

            std::uint32_t u = 77, ru = 77;
            ASSERT_EQ(IsUStringNumeric(s, u), reference::IsUStringNumeric(s, ru));
            ASSERT_EQ(u, ru);
            ASSERT_EQ(bNum, reference::bNum);
        }
    }
}
