/*
 * Keeps port settings as readable text in an INI file, one group for each device path. read() and
 * write() share the same name functions, so what one writes the other understands. Each call opens
 * the file through a QSettings of its own, and a group with a missing or unknown value gives no
 * settings instead of partial ones.
 */
#include "port_config_store.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace tarvel {

namespace {

// These strings are the file's vocabulary: if one changes, groups stored with the old spelling are
// no longer understood.
const char* parityName(Parity p)
{
    switch (p) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    case Parity::Mark: return "mark";
    case Parity::Space: return "space";
    }
    return "none";
}

const char* stopBitsName(StopBits s)
{
    switch (s) {
    case StopBits::One: return "1";
    case StopBits::OneAndHalf: return "1.5";
    case StopBits::Two: return "2";
    }
    return "1";
}

const char* flowControlName(FlowControl f)
{
    switch (f) {
    case FlowControl::None: return "none";
    case FlowControl::RtsCts: return "rts-cts";
    case FlowControl::XonXoff: return "xon-xoff";
    }
    return "none";
}

// Finds the value by naming each candidate, so there is no second table to keep in step. The match
// is exact: "even" is found, "Even" is not.
template <typename E, std::size_t N>
std::optional<E> parseName(const QString& text, const E (&values)[N], const char* (*name)(E))
{
    for (E v : values)
        if (text == QLatin1String(name(v)))
            return v;
    return std::nullopt;
}

} // namespace

PortConfigStore::PortConfigStore(QString fileName) : file(std::move(fileName)) {}

QString PortConfigStore::defaultFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tarvel/ports.ini");
}

QString PortConfigStore::groupName(const QString& devicePath)
{
    // "/dev/ttyS0" becomes "%2Fdev%2FttyS0".
    return QString::fromLatin1(QUrl::toPercentEncoding(devicePath));
}

std::optional<PortSettings> PortConfigStore::read(const QString& devicePath) const
{
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(groupName(devicePath));
    // The speed marks whether the group exists; without it the other keys are not looked at.
    if (!s.contains(QStringLiteral("baudRate")))
        return std::nullopt;
    bool ok = false;
    const qulonglong baud = s.value(QStringLiteral("baudRate")).toULongLong(&ok);
    // The line takes speeds up to 2^31-1 (the serial port's settings are
    // signed 32-bit); a larger one could be neither shown nor applied.
    if (!ok || baud == 0 || baud > 0x7FFFFFFFull)
        return std::nullopt;
    const uint dataBits = s.value(QStringLiteral("dataBits")).toUInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        return std::nullopt;
    // A new enumerator has to be added here as well as to its name function, or write() would
    // store it and this would reject it.
    static constexpr Parity parities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
    static constexpr StopBits stops[] = {StopBits::One, StopBits::OneAndHalf, StopBits::Two};
    static constexpr FlowControl flows[] = {FlowControl::None, FlowControl::RtsCts, FlowControl::XonXoff};
    const auto parity = parseName(s.value(QStringLiteral("parity")).toString(), parities, parityName);
    const auto stopBits = parseName(s.value(QStringLiteral("stopBits")).toString(), stops, stopBitsName);
    const auto flow = parseName(s.value(QStringLiteral("flowControl")).toString(), flows, flowControlName);
    // A missing key reads as an empty string, which matches no name and so ends here too.
    if (!parity || !stopBits || !flow)
        return std::nullopt;
    return PortSettings{std::uint32_t(baud), std::uint8_t(dataBits), *parity, *stopBits, *flow};
}

int PortConfigStore::write(const QString& devicePath, const PortSettings& settings)
{
    QSettings s(file, QSettings::IniFormat);
    s.beginGroup(groupName(devicePath));
    s.setValue(QStringLiteral("baudRate"), settings.baudRate);
    s.setValue(QStringLiteral("dataBits"), uint(settings.dataBits));
    s.setValue(QStringLiteral("parity"), QLatin1String(parityName(settings.parity)));
    s.setValue(QStringLiteral("stopBits"), QLatin1String(stopBitsName(settings.stopBits)));
    s.setValue(QStringLiteral("flowControl"), QLatin1String(flowControlName(settings.flowControl)));
    s.endGroup();
    // Writes the file now, so that the status below covers the writing; left to the destructor, a
    // failure would come after the return value was taken.
    s.sync();
    return int(s.status());
}

} // namespace tarvel
