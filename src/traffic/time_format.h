#pragma once
// The times of transfers as the views, their logs and capture files show
// them. Times are microseconds of the system clock since the Unix epoch.
#include <cstdint>
#include <string>

namespace tarvel {

// "HH:MM:SS.mmm " and the blank after it: the local time of day of `us`,
// milliseconds cut off (never rounded up into the next second).
inline constexpr std::size_t cAbsoluteTimeLength = 13;
void appendAbsoluteTime(std::int64_t us, std::string& out);

// "+S.ffffff " and the blank after it: `deltaUs` as seconds with six
// decimals, as many digits before the point as needed. A negative delta
// (which the traffic record never gives) is written as +0.000000.
void appendRelativeTime(std::int64_t deltaUs, std::string& out);

// appendAbsoluteTime() for many times in a row: the time of day of the last
// second asked for is kept, so that the times of one second cost no look-up
// of the local time. One per thread of work.
class AbsoluteTimeFormatter {
public:
    void append(std::int64_t us, std::string& out);

private:
    std::int64_t second = -1;
    bool valid = false;
    char hms[9] = {}; // "HH:MM:SS." of `second`
};

} // namespace tarvel
