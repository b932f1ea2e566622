#pragma once
// When a transfer was taken from the device or written to it.
//
// Two clocks are read together: the system clock, whose time of day the views
// show, and a steady clock (CLOCK_BOOTTIME: it runs on through a suspend and
// is never stepped), whose differences give the time between transfers. So a
// clock step, by hand or by NTP, moves the times of day shown after it but
// never makes time run backwards between two transfers.
#include <cstdint>

namespace tarvel {

struct TransferTime {
    std::int64_t wallUs = 0;   // system clock, microseconds since the Unix epoch
    std::int64_t steadyUs = 0; // steady clock, microseconds since some fixed moment

    friend bool operator==(const TransferTime&, const TransferTime&) = default;
};

// Both clocks now; safe to call from any thread.
TransferTime transferTimeNow();

} // namespace tarvel
