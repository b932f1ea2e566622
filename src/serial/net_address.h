#pragma once
// Addresses of serial ports on other machines: "tcp://host:port" for a port
// served as raw bytes, "rfc2217://host:port" for Telnet with the COM-PORT
// option, which also carries the line settings. Such an address stands where
// a device path stands (the port list, the per-device store, the connection).
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvel {

enum class NetScheme { Tcp, Rfc2217 };

struct NetAddress {
    NetScheme scheme = NetScheme::Tcp;
    // A host name in lower case, a dotted IPv4 address, or an IPv6 address
    // without its brackets.
    QString host;
    std::uint16_t port = 0;

    // The canonical form: scheme and host in lower case, an IPv6 host in
    // brackets, the port without leading zeros ("rfc2217://[::1]:2000").
    QString toString() const;
    // What the port list shows: "host:port (network)".
    QString displayText() const;
    friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// True when `path` is meant as a network address rather than a device path:
// it has a "scheme://" prefix. Device paths never do.
bool isNetworkPath(const QString& path);

// Reads `text` (already trimmed) as a network address. The scheme is tcp or
// rfc2217 in any letter case; the host a name of letters, digits, '-', '_'
// and '.', a dotted IPv4 address, or an IPv6 address in brackets; the port a
// decimal number from 1 to 65535; nothing may follow the port. On failure
// `whyNot`, when given, gets a sentence for the user.
std::optional<NetAddress> parseNetAddress(const QString& text, QString* whyNot = nullptr);

} // namespace tarvel
