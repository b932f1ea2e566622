/*
 * Reads a typed baud rate, tells the standard rates from others and words the status text of a
 * connected port.
 */
#include "baud_rates.h"

#include <algorithm>
#include <array>

namespace tarvel {

namespace {

// Must stay in ascending order, since isStandardBaudRate() finds a rate by binary search.
constexpr std::array<std::uint32_t, 30> cStandard = {
    50,     75,     110,    134,    150,    200,     300,     600,     1200,    1800,
    2400,   4800,   9600,   19200,  38400,  57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

} // namespace

std::span<const std::uint32_t> standardBaudRates() { return cStandard; }

bool isStandardBaudRate(std::uint32_t rate) { return std::binary_search(cStandard.begin(), cStandard.end(), rate); }

std::optional<std::uint32_t> parseBaudRate(const QString& text)
{
    const QString t = text.trimmed();
    // At most nine digits keep the value at or below 999999999, so it fits 32 bits and the cast at
    // the end loses nothing.
    if (t.isEmpty() || t.size() > 9)
        return std::nullopt;
    std::uint64_t v = 0;
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        v = v * 10 + std::uint64_t(c.unicode() - u'0');
    }
    if (!baudRateInRange(v))
        return std::nullopt;
    return std::uint32_t(v);
}

QString connectedStatusText(const QString& path, std::uint32_t actual, std::uint32_t asked)
{
    QString text = path + QStringLiteral(" @ ") + QString::number(actual) + QStringLiteral(" bps");
    // An `asked` of 0 leaves the comparison out. With 115200 asked and 115384 actual, the text
    // ends in "@ 115384 bps (asked for 115200 bps)".
    if (asked != 0 && asked != actual)
        text += QStringLiteral(" (asked for ") + QString::number(asked) + QStringLiteral(" bps)");
    return text;
}

} // namespace tarvel
