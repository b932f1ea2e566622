// Fuzz target for the send-line transformation and the number readers.
//
// Input: the first byte picks the separators ("[" and "]" mostly; with its two
// low bits set, the next two bytes are the separators). The rest is the text,
// one character per byte, except that 0xFF followed by two bytes is the one
// character of that 16-bit code (so texts hold characters above 255).
//
// On every input: nothing crashes; an error yields no bytes; a text without
// one of the separators comes back unchanged; and the transformation and the
// three readers agree with the plain renderings of their rules.
#include "common/number_readers.h"
#include "sendline/transform.h"

#include "reference_transform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tarvel;

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_transform: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                                                             \
    do {                                                                                             \
        if (!(cond))                                                                                 \
            fail(#cond);                                                                             \
    } while (0)

// Above this length the quadratic reference is left out, to keep the run fast.
constexpr std::size_t cReferenceLimit = 2048;

void checkReaders(const std::u16string& s)
{
    for (bool start : {false, true}) {
        bNum = reference::bNum = start;
        FUZZ_CHECK(MyHexToBin(s) == reference::MyHexToBin(s));
        FUZZ_CHECK(bNum == reference::bNum);

        std::int32_t i = 12345, ri = 12345;
        FUZZ_CHECK(IsStringNumeric(s, i) == reference::IsStringNumeric(s, ri));
        FUZZ_CHECK(i == ri);
        FUZZ_CHECK(bNum == reference::bNum);

        std::uint32_t u = 12345, ru = 12345;
        FUZZ_CHECK(IsUStringNumeric(s, u) == reference::IsUStringNumeric(s, ru));
        FUZZ_CHECK(u == ru);
        FUZZ_CHECK(bNum == reference::bNum);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t k = 0;
    const std::uint8_t mode = data[k++];
    char16_t l = u'[', r = u']';
    if ((mode & 3) == 3 && size >= 3) {
        l = data[k++];
        r = data[k++];
    }
    std::u16string s;
    while (k < size) {
        if (data[k] == 0xFF && k + 2 < size) {
            s += char16_t((data[k + 1] << 8) | data[k + 2]);
            k += 3;
        } else {
            s += char16_t(data[k++]);
        }
    }

    const TransformResult got = transformLine(s, l, r);
    if (!got.ok())
        FUZZ_CHECK(got.bytes.empty());
    if (s.find(l) == std::u16string::npos || s.find(r) == std::u16string::npos)
        FUZZ_CHECK(got.ok() && got.bytes == s);
    if (s.size() <= cReferenceLimit) {
        const TransformResult want = reference::transformLine(s, l, r);
        FUZZ_CHECK(got.error == want.error);
        FUZZ_CHECK(got.bytes == want.bytes);
    }

    checkReaders(s);
    // The pieces between separators are what the escapes hand to the readers.
    std::size_t from = 0;
    for (std::size_t at = 0; at <= s.size(); ++at) {
        if (at == s.size() || s[at] == l || s[at] == r) {
            if (at > from + 1)
                checkReaders(s.substr(from + 1, at - from - 1));
            from = at;
        }
    }
    return 0;
}
