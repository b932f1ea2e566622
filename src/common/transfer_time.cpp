/*
 * Reads the steady clock and then the system clock, each as whole microseconds.
 */
#include "transfer_time.h"

#include <ctime>

namespace tarvel {

namespace {

std::int64_t microseconds(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    // Widened before multiplying; nanoseconds are cut, so 1999 adds 1.
    return std::int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

} // namespace

TransferTime transferTimeNow()
{
    TransferTime t;
    t.steadyUs = microseconds(CLOCK_BOOTTIME);
    t.wallUs = microseconds(CLOCK_REALTIME);
    return t;
}

} // namespace tarvel
