#include "time_format.h"

#include <charconv>
#include <ctime>

namespace tarvel {

namespace {

void appendTwo(int v, std::string& out)
{
    out.push_back(char('0' + v / 10));
    out.push_back(char('0' + v % 10));
}

// Appends `v` in decimal, zero-filled to `width` digits.
void appendPadded(std::uint64_t v, int width, std::string& out)
{
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (auto n = end - digits; n < width; ++n)
        out.push_back('0');
    out.append(digits, end);
}

} // namespace

void appendAbsoluteTime(std::int64_t us, std::string& out)
{
    // Rounded down also before the epoch, so that the seconds and the
    // milliseconds belong to the same moment.
    std::int64_t sec = us / 1'000'000;
    std::int64_t rest = us % 1'000'000;
    if (rest < 0) {
        rest += 1'000'000;
        --sec;
    }
    const std::time_t t = std::time_t(sec);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr)
        tm = std::tm{};
    appendTwo(tm.tm_hour, out);
    out.push_back(':');
    appendTwo(tm.tm_min, out);
    out.push_back(':');
    // A leap second shows as 60.
    appendTwo(tm.tm_sec, out);
    out.push_back('.');
    appendPadded(std::uint64_t(rest / 1000), 3, out);
    out.push_back(' ');
}

void appendRelativeTime(std::int64_t deltaUs, std::string& out)
{
    const std::uint64_t d = deltaUs > 0 ? std::uint64_t(deltaUs) : 0;
    out.push_back('+');
    appendPadded(d / 1'000'000, 1, out);
    out.push_back('.');
    appendPadded(d % 1'000'000, 6, out);
    out.push_back(' ');
}

} // namespace tarvel
