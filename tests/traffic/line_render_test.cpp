/*
 * Checks how received and sent characters become the text of a traffic line. One table feeds
 * single codes to nonPrintToString; the other feeds whole strings to buildLine with a direction
 * and two options, and expects the same bracketed codes inside the result. Each row stands alone,
 * so cases can be added in any order.
 */
#include "traffic/line_render.h"

#include <gtest/gtest.h>

using namespace tarvel;

TEST(NonPrintToString, BracketedCodeOfAtLeastThreeDigits)
{
    const struct {
        char16_t c;
        const char16_t* expected;
    } cases[] = {
        {0, u"[000]"},   {7, u"[007]"},   {9, u"[009]"},     {10, u"[010]"},     {13, u"[013]"},
        {27, u"[027]"},  {99, u"[099]"},  {100, u"[100]"},   {127, u"[127]"},    {255, u"[255]"},
        {300, u"[300]"}, {8364, u"[8364]"}, {65535, u"[65535]"},
    };
    // The cast makes a failure message show the character's code as a number.
    for (const auto& c : cases)
        EXPECT_EQ(nonPrintToString(c.c), c.expected) << int(c.c);
}

// With bReadCR on, incoming text loses one closing CR even when suppression is off: "OK\r\r" gives
// "OK[013]". Outgoing rows keep CR and LF under either option. Code 256 must give "[256]"; cut to
// a byte it would be 0.
TEST(BuildLine, EveryDirectionAndOptionSetting)
{
    const struct {
        const char16_t* what;
        // A string object, not a pointer, because one case starts with character 0, which would
        // end a pointer's text at once.
        std::u16string s;
        bool bIn;
        bool bReadCR;
        bool bSuppressCRLF;
        std::u16string expected;
    } cases[] = {
        {u"OK CR LF, suppressed", u"OK\r\n", true, false, true, u"OK"},
        {u"OK CR LF, shown", u"OK\r\n", true, false, false, u"OK[013][010]"},
        {u"closing CR per CR, suppress on", u"OK\r", true, true, true, u"OK"},
        {u"closing CR per CR, suppress off", u"OK\r", true, true, false, u"OK"},
        {u"only the last CR goes", u"OK\r\r", true, true, false, u"OK[013]"},
        {u"a leading LF left from CR LF, suppressed", u"\nOK\r", true, true, true, u"OK"},
        {u"a leading LF left from CR LF, shown", u"\nOK\r", true, true, false, u"[010]OK"},
        {u"a lone CR per CR", u"\r", true, true, false, u""},
        {u"a final CR per read is not dropped", u"OK\r", true, false, false, u"OK[013]"},
        {u"a final CR per read, suppressed", u"OK\r", true, false, true, u"OK"},
        {u"a CR that is not last stays", u"A\rB", true, true, false, u"A[013]B"},
        {u"empty incoming", u"", true, true, true, u""},
        {u"empty outgoing", u"", false, true, true, u""},
        {u"control bytes whatever the options", std::u16string{0, 7, 9, 27, 127, 128, 255}, true, false, true,
         u"[000][007][009][027][127][128][255]"},
        {u"blanks are printable", u"   ", true, false, true, u"   "},
        {u"brackets stay as they are", u"[013]", true, false, true, u"[013]"},
        {u"outgoing keeps its CR, read until CR on", u"AT\r", false, true, true, u"AT[013]"},
        {u"outgoing keeps its CR LF, suppress on", u"AT\r\n", false, false, true, u"AT[013][010]"},
        {u"outgoing above 255 in full", u"\u20AC1", false, false, true, u"[8364]1"},
        {u"outgoing 256 is not a NUL", std::u16string{256}, false, false, true, u"[256]"},
    };
    for (const auto& c : cases) {
        // The label is narrowed unit by unit for the message, which holds only while labels stay
        // ASCII.
        EXPECT_EQ(buildLine(c.s, c.bIn, c.bReadCR, c.bSuppressCRLF), c.expected)
            << std::string(c.what, c.what + std::char_traits<char16_t>::length(c.what));
    }
}
