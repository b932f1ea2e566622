// Speed of the send-line transformation on long lines: prints the time per
// line and per input byte. Goals: each of the two lines under 20 ms, and time
// growing linearly with the line (the doubled lines should take about twice
// as long).
#include "sendline/transform.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace tarvel;

namespace {

// Best of `runs` transformations, in seconds.
double timeOf(const ByteText& line, int runs, std::size_t& outBytes)
{
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const TransformResult res = transformLine(line, u'[', u']');
        const auto t1 = std::chrono::steady_clock::now();
        if (!res.ok()) {
            std::printf("unexpected error: %s\n", transformErrorText(res.error));
            return 0;
        }
        outBytes = res.bytes.size();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void report(const char* name, const ByteText& line)
{
    std::size_t outBytes = 0;
    const double s = timeOf(line, 15, outBytes);
    std::printf("%-44s %9zu chars -> %8zu bytes  %8.3f ms  %7.2f ns/input byte\n", name, line.size(),
                outBytes, s * 1e3, s * 1e9 / double(line.size()));
}

ByteText oneHexEscape(std::size_t digits)
{
    ByteText line = u"[$";
    const char16_t hex[] = u"0123456789abcdef";
    for (std::size_t k = 0; line.size() < digits + 2; ++k)
        line += hex[k % 16];
    line += u']';
    return line;
}

ByteText manyEscapes(std::size_t escapes)
{
    ByteText line;
    const char16_t* forms[] = {u"[$41]", u"[#66]", u"[B1]", u"[W-2]", u"Hello"};
    for (std::size_t k = 0; k < escapes; ++k)
        line += forms[k % 5];
    return line;
}

} // namespace

int main()
{
    constexpr std::size_t MiB = 1024 * 1024;
    std::printf("Only the first 99999 digits after an escape's kind character are read;\n"
                "the rest of a longer escape is passed over.\n\n");
    report("1 MiB line, one hex escape of 1 MiB digits", oneHexEscape(MiB - 3));
    report("2 MiB line, one hex escape of 2 MiB digits", oneHexEscape(2 * MiB - 3));

    // 10,000 escapes [$41] with text between them, filled up to 100 KiB.
    ByteText hundredK;
    for (int k = 0; k < 10000; ++k)
        hundredK += u"ab[$41]cd ";
    hundredK.resize(100 * 1024, u'z');
    report("100 KiB line, 10,000 escapes [$41]", hundredK);
    const ByteText twoHundredK = hundredK + hundredK;
    report("200 KiB line, 20,000 escapes [$41]", twoHundredK);
    report("mixed kinds, 100,000 pieces", manyEscapes(100000));

    // Escapes whose bytes hold the next opening separator, so the put-in
    // bytes are searched again on every pass.
    ByteText chained;
    while (chained.size() + 9 <= 100 * 1024)
        chained += u"[$5B]$41]";
    report("100 KiB line, put-in separators", chained);

    // Unrecognised escapes that are kept: the result is rebuilt at the end.
    ByteText kept;
    while (kept.size() + 3 <= 100 * 1024)
        kept += u"[X]";
    report("100 KiB line, unrecognised escapes kept", kept);
    return 0;
}
