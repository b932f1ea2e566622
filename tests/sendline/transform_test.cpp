#include "sendline/transform.h"

#include "reference_transform.h"

#include <gtest/gtest.h>

#include "show_text.h"

#include <random>
#include <sstream>
#include <string>

using namespace tarvel;

namespace {

using Error = TransformError;

using tarvel::test::show;

// "41 54 0D" -> the byte text of those three bytes.
std::u16string bytes(const char* hex)
{
    std::u16string out;
    std::istringstream in(hex);
    unsigned v = 0;
    while (in >> std::hex >> v)
        out += char16_t(v);
    return out;
}

std::u16string latin(const char* s)
{
    std::u16string out;
    for (; *s; ++s)
        out += char16_t(static_cast<unsigned char>(*s));
    return out;
}

TransformResult run(std::u16string_view line) { return transformLine(line, u'[', u']'); }

} // namespace

TEST(Transform, EdgeCaseTable)
{
    struct Row {
        const char* line;
        const char* bytes; // hexadecimal
        Error error = Error::None;
    };
    const Row rows[] = {
        {"AT[$0D0A]", "41 54 0D 0A"},
        {"AT[$0D][$0A]", "41 54 0D 0A"},
        {"[$02]DATA[$03]", "02 44 41 54 41 03"},
        {"AT[$123]", "41 54 01 23"},
        {"AT[$]", "41 54 00"},
        {"[$0d0a]", "0D 0A"},
        {"[B101]", "05"},
        {"[%1000000001]", "02 01"},
        {"[#65]", "41"},
        {"[#256]", "00"},
        {"[#-1]", "FF"},
        {"[W-2]", "FF FE"},
        {"[W4660]", "12 34"},
        {"[D305419896]", "12 34 56 78"},
        {"[D-1]", "FF FF FF FF"},
        {"[#$41]", "41"},
        {"[W0x1234]", "12 34"},
        {"[#%101]", "05"},
        {"[# 5]", "05"},
        {"[#- 5]", "FB"},
        {"[#-]", "00"},
        {"[# ]", "FF"},
        {"[#]", "FF"},
        {"[W ]", "FF FF"},
        {"AT[X]", "41 54 5B 58 5D"},
        {"[X]AT[$41]", "41 54 41"},
        {"[$41][X]", "41 5B 58 5D"},
        {"[b101]", "5B 62 31 30 31 5D"},
        {"[]", "5B 5D"},
        {"[]A[$41]", "41 41"},
        {"a]b[$41]", "61 5D 62 5B 24 34 31 5D"},
        {"AT[$0D", "41 54 5B 24 30 44"},
        {"[[$0D]", "5B 5B 24 30 44 5D"},
        {"[$5D]AT[$0D]", "5D 41 54 5B 24 30 44 5D"},
        {"[$5B][$41]", "5B 5B 24 34 31 5D"},
        {"[B]X[$41]", "00 58 5B 24 34 31 5D"},
        {"[$ 41]", "00 41"},
        {"[$41 42]", "04 01 42"},
        {"[$GZ]", "", Error::InvalidHex},
        {"[B0000 101]", "", Error::InvalidBinary},
        {"[# -5]", "", Error::InvalidDecimal},
        {"[#+5]", "", Error::InvalidDecimal},
        {"[$41][#x]", "", Error::InvalidDecimal},

        // Bytes an escape puts in are searched again from the front.
        {"[$5B]$41]", "41"},                       // an opening separator that pairs with a later closing one
        {"[$5B24]41]", "41"},                      // the kind character comes from the put-in bytes
        {"[$5B2434315D]X", "41 58"},               // a whole escape put in
        {"[$5B42]1]X", "01 58"},                   // "[B" + "1]": the escape spans put-in and typed text
        {"[$5B5B]$41]]", "5B 5B 24 34 31 5D 5D"},  // unrecognised then, and kept
        {"[$5B58][$41]", "5B 58 5B 24 34 31 5D"},  // "[X" + "[$41]": the typed escape is swallowed as content
        // Unrecognised escapes cut before a stop stay in the output.
        {"[X][Y]", "5B 58 5D 5B 59 5D"},
        {"[$41][X][Y]AB", "41 5B 58 5D 5B 59 5D 41 42"},
        {"[X][Y][#66][Z]", "42 5B 5A 5D"},
        // The empty binary escape also ends on "%"; a blank after the kind doesn't.
        {"[%][$41]", "00 5B 24 34 31 5D"},
        {"[B ][$41]", "00 41"},
        // Kinds are exact: lower-case and other letters aren't kinds.
        {"[w1][d1][$41]", "41"},
        // Pairs and groups: blanks and control characters at their ends.
        {"[$4 ]", "04"},
        {"[$\t4]", "04"},
        {"[$  ]", "00"},
        {"[B1 ]", "01"},
        {"[B0000001 ]", "01"},   // a blank at the end of a group
        {"[B 1]", "", Error::InvalidBinary},
        {"[$4G]", "", Error::InvalidHex},
        // Decimal numbers: sign, blanks, prefixes.
        {"[#-  5]", "", Error::InvalidDecimal},
        {"[#-$41]", "", Error::InvalidDecimal},
        {"[#-%1]", "", Error::InvalidDecimal},
        {"[#0x]", "00"},
        {"[D4294967295]", "FF FF FF FF"},
        {"[D4294967296]", "00 00 00 00"},
        {"[W-32768]", "80 00"},
        {"[D-2147483648]", "80 00 00 00"},
        {"[#5 ]", "05"},
        {"[#5 5]", "", Error::InvalidDecimal},
        // Text outside escapes is copied whatever it holds.
        {"\x01\x7f\xff ]", "01 7F FF 20 5D"},
        {"", ""},
    };
    for (const Row& r : rows) {
        const std::u16string line = latin(r.line);
        SCOPED_TRACE(show(line));
        const TransformResult got = run(line);
        EXPECT_EQ(got.error, r.error);
        EXPECT_EQ(show(got.bytes), show(bytes(r.bytes)));
    }
}

TEST(Transform, CharactersAbove255)
{
    // Outside escapes they pass unchanged.
    EXPECT_EQ(run(u"\u0141[$41]\u20AC").bytes, u"\u0141A\u20AC");
    // As hexadecimal or binary digits they are invalid.
    EXPECT_EQ(run(u"[$4\u0131]").error, Error::InvalidHex);
    EXPECT_EQ(run(u"[B1\u0131]").error, Error::InvalidBinary);
    // In a decimal number their low 8 bits count.
    EXPECT_EQ(run(u"[#\u0136\u0135]").bytes, bytes("41"));
    // A kind character is compared on its full code.
    EXPECT_EQ(run(u"[\u0124" u"41]").bytes, u"[\u0124" u"41]");
}

TEST(Transform, SeparatorsAreParameters)
{
    EXPECT_EQ(transformLine(u"<$41>[$42]", u'<', u'>').bytes, u"A[$42]");
    EXPECT_EQ(transformLine(u"{$41}{$42}", u'{', u'}').bytes, u"AB");
    // One character for both: an escape can never close after it opened.
    EXPECT_EQ(transformLine(u"|$41|", u'|', u'|').bytes, u"|$41|");
}

// At most 99999 characters after the kind character are read.
TEST(Transform, ContentIsCutAfter99999Characters)
{
    struct Row {
        std::u16string line;
        std::u16string bytes;
        Error error;
    };
    const std::u16string blanks(99998, u' ');
    const Row rows[] = {
        // "5" and 99998 blanks are read, the "x" after them is not
        {u"[#5" + blanks + u"x]", bytes("05"), Error::None},
        {u"[#5" + blanks.substr(1) + u"x]", {}, Error::InvalidDecimal},
        // 99999 "1" digits are odd in count: "0" in front, 50000 bytes of 11 but the first, 01
        {std::u16string(u"[$").append(99999, u'1').append(u"GG]"),
         std::u16string(u"\x01").append(49999, u'\x11'), Error::None},
        {std::u16string(u"[$").append(99998, u'1').append(u"G]"), {}, Error::InvalidHex},
        // binary: 99999 digits filled to 100000, the "2" after them is not read
        {std::u16string(u"[B").append(99999, u'1').append(u"2]"),
         std::u16string(u"\x7f").append(12499, u'\xff'), Error::None},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line.size());
        const TransformResult got = run(r.line);
        EXPECT_EQ(got.error, r.error);
        EXPECT_TRUE(got.bytes == r.bytes) << got.bytes.size() << " bytes, expected " << r.bytes.size();
    }
}

TEST(Transform, LongLines)
{
    // 10,000 escapes in a row, with text between them.
    std::u16string line, expected;
    for (int k = 0; k < 10000; ++k) {
        line += u"x[$41]";
        expected += u"xA";
    }
    EXPECT_TRUE(run(line).bytes == expected);

    // Every other escape puts in the opening separator of the one after it.
    line.clear();
    for (int k = 0; k < 5000; ++k)
        line += u"[$5B]$41]";
    EXPECT_TRUE(run(line).bytes == std::u16string(5000, u'A'));

    // An unrecognised escape that is kept, after many that are not.
    line.assign(20000, u'y');
    for (int k = 0; k < 3000; ++k)
        line += u"[X]";
    const TransformResult kept = run(line);
    EXPECT_TRUE(kept.ok());
    EXPECT_TRUE(kept.bytes == line);
}

// Random lines held against the plain main loop; both the usual separators and
// separators drawn from the alphabet (digits and kind characters too, so that
// put-in bytes hold separators often).
TEST(Transform, AgreesWithPlainMainLoop)
{
    const std::u16string alphabet = u"[[[]]]$$BB%#WDXb0011459AaFG-+ x\t\u0131\u0141";
    std::mt19937 rng(1222);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> len(0, 24);
    std::uniform_int_distribution<int> coin(0, 3);
    for (int n = 0; n < 60000; ++n) {
        std::u16string s;
        for (int k = len(rng); k > 0; --k)
            s += alphabet[pick(rng)];
        char16_t l = u'[', r = u']';
        if (coin(rng) == 0) {
            l = alphabet[pick(rng)];
            r = alphabet[pick(rng)];
        }
        SCOPED_TRACE(show(s) + " " + show(std::u16string{l, r}));
        const TransformResult got = transformLine(s, l, r);
        const TransformResult want = reference::transformLine(s, l, r);
        ASSERT_EQ(got.error, want.error);
        ASSERT_EQ(show(got.bytes), show(want.bytes));
    }
}

TEST(Transform, ErrorTexts)
{
    EXPECT_STREQ(transformErrorText(Error::InvalidHex), "Invalid hexadecimal data");
    EXPECT_STREQ(transformErrorText(Error::InvalidBinary), "Invalid binary data");
    EXPECT_STREQ(transformErrorText(Error::InvalidDecimal), "Invalid decimal data");
    EXPECT_STREQ(transformErrorText(Error::None), "");
}

TEST(Transform, My4ByteOrder)
{
    const Tmy4byte v(std::uint32_t(0x12345678));
    EXPECT_EQ(v.BParam1(), 0x78);
    EXPECT_EQ(v.BParam2(), 0x56);
    EXPECT_EQ(v.BParam3(), 0x34);
    EXPECT_EQ(v.BParam4(), 0x12);
    EXPECT_EQ(Tmy4byte(std::int32_t(-2)).LUParam, 0xFFFFFFFEu);
}
