#include "time_format.h"

#include <algorithm>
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

// Splits `us` into whole seconds and the microseconds after them, rounded
// down also before the epoch, so that both belong to the same moment.
void splitSeconds(std::int64_t us, std::int64_t& sec, std::int64_t& rest)
{
    sec = us / 1'000'000;
    rest = us % 1'000'000;
    if (rest < 0) {
        rest += 1'000'000;
        --sec;
    }
}

// "HH:MM:SS." of second `sec` in local time.
void appendTimeOfDay(std::int64_t sec, std::string& out)
{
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
}

void appendMilliseconds(std::int64_t rest, std::string& out)
{
    const auto ms = int(rest / 1000);
    out.push_back(char('0' + ms / 100));
    out.push_back(char('0' + ms / 10 % 10));
    out.push_back(char('0' + ms % 10));
    out.push_back(' ');
}

} // namespace

void appendAbsoluteTime(std::int64_t us, std::string& out)
{
    std::int64_t sec = 0, rest = 0;
    splitSeconds(us, sec, rest);
    appendTimeOfDay(sec, out);
    appendMilliseconds(rest, out);
}

void AbsoluteTimeFormatter::append(std::int64_t us, std::string& out)
{
    std::int64_t sec = 0, rest = 0;
    splitSeconds(us, sec, rest);
    if (!valid || sec != second) {
        std::string text;
        appendTimeOfDay(sec, text);
        std::copy(text.begin(), text.end(), hms);
        second = sec;
        valid = true;
    }
    out.append(hms, sizeof hms);
    appendMilliseconds(rest, out);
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
