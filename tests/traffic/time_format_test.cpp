// The times shown before traffic lines: the local time of day and the
// seconds since the transfer before.
#include "traffic/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using namespace tarvel;

namespace {

// Runs the test's cases in the time zone `tz` (a POSIX rule, so that no
// zone database is needed), and puts the one before back afterwards.
class InZone {
public:
    explicit InZone(const char* tz)
    {
        if (const char* was = std::getenv("TZ"))
            before = was;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~InZone()
    {
        if (before)
            ::setenv("TZ", before->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> before;
};

std::string absolute(std::int64_t us)
{
    std::string s = "x";
    appendAbsoluteTime(us, s);
    return s.substr(1); // appends, keeping what was there
}

constexpr std::int64_t cSec = 1'000'000;

} // namespace

TEST(TimeFormat, AbsoluteTimeOfDay)
{
    const struct {
        const char* tz;
        std::int64_t us;
        const char* expected;
    } cases[] = {
        {"UTC0", 0, "00:00:00.000 "},
        {"UTC0", 1'700'000'000 * cSec + 123'456, "22:13:20.123 "},
        // Milliseconds are cut off, never rounded into the next second or day.
        {"UTC0", 1'700'000'000 * cSec + 999'999, "22:13:20.999 "},
        {"UTC0", 1'704'067'200 * cSec - 1, "23:59:59.999 "},
        {"UTC0", 1'704'067'200 * cSec, "00:00:00.000 "},
        {"UTC0", 1'704'067'200 * cSec + 1'000, "00:00:00.001 "},
        // Before the epoch the seconds and milliseconds still go together.
        {"UTC0", -1, "23:59:59.999 "},
        {"UTC0", -cSec, "23:59:59.000 "},
        // Local time: midnight there is not midnight in UTC.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'700'000'000 * cSec, "23:13:20.000 "},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'704'067'200 * cSec - 3600 * cSec - 1, "23:59:59.999 "},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'704'067'200 * cSec - 3600 * cSec, "00:00:00.000 "},
        // The clocks go back an hour at 01:00 UTC on 29 October 2023: the
        // time of day steps back while the times themselves run on.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'698'541'200 * cSec - 1, "02:59:59.999 "},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'698'541'200 * cSec, "02:00:00.000 "},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'698'541'200 * cSec + 3600 * cSec, "03:00:00.000 "},
    };
    for (const auto& c : cases) {
        InZone zone(c.tz);
        EXPECT_EQ(absolute(c.us), c.expected) << c.tz << " " << c.us;
        EXPECT_EQ(absolute(c.us).size(), cAbsoluteTimeLength);
    }
}

TEST(TimeFormat, RelativeSeconds)
{
    const struct {
        std::int64_t deltaUs;
        const char* expected;
    } cases[] = {
        {0, "+0.000000 "},            // the first transfer, or one in the same microsecond
        {1, "+0.000001 "},
        {1'234, "+0.001234 "},
        {999'999, "+0.999999 "},
        {cSec, "+1.000000 "},
        {12 * cSec + 345'678, "+12.345678 "},
        {3600 * cSec + 1, "+3600.000001 "},
        {86'400'000 * cSec, "+86400000.000000 "},
        {-5, "+0.000000 "},
    };
    for (const auto& c : cases) {
        std::string s = "x";
        appendRelativeTime(c.deltaUs, s);
        EXPECT_EQ(s, std::string("x") + c.expected) << c.deltaUs;
    }
}
