/*
 * Turns the text of a network address into a NetAddress and back. parseNetAddress() works from
 * left to right: scheme, host, then port, where a bracketed IPv6 host takes one branch and names
 * and IPv4 addresses the other. Both branches leave `host`, `portText` and `hasPort` for the
 * shared checks at the end. The first rule that is broken ends the parse through refuse() with a
 * sentence for the user. Host and scheme come out in lower case, so addresses that differ only in
 * letter case compare equal.
 */
#include "net_address.h"

#include <QList>
#include <QStringView>

#include <arpa/inet.h>

namespace tarvel {

namespace {

const QLatin1String cSeparator("://");

QString schemeName(NetScheme s)
{
    return s == NetScheme::Tcp ? QStringLiteral("tcp") : QStringLiteral("rfc2217");
}

// inet_pton wants all four decimal parts, so a short form such as "10.1" is refused.
bool isIpv4(const QString& host)
{
    in_addr a{};
    return ::inet_pton(AF_INET, host.toLatin1().constData(), &a) == 1;
}

// Takes the address without brackets. A zone suffix, as in "fe80::1%eth0", isn't accepted.
bool isIpv6(const QString& host)
{
    in6_addr a{};
    return ::inet_pton(AF_INET6, host.toLatin1().constData(), &a) == 1;
}

// Labels of 1 to 63 letters, digits, '-' and '_', not beginning or ending
// with '-'; at most 253 characters in all.
bool isHostName(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Splitting keeps empty parts, so "a..b" and a name with a dot at its end fail on an empty
    // label.
    for (const QStringView label : QStringView(host).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label) {
            // Compared with ASCII ranges, because QChar's own letter test would let "ü" through.
            const char16_t u = c.unicode();
            const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                || u == u'-' || u == u'_';
            if (!ok)
                return false;
        }
    }
    return true;
}

bool onlyDigitsAndDots(const QString& s)
{
    for (const QChar c : s)
        if (!(c.isDigit() || c == u'.'))
            return false;
    return true;
}

// Returns the empty result, so that a caller can set the reason and leave in one statement;
// `whyNot` may be null.
std::optional<NetAddress> refuse(QString* whyNot, const QString& why)
{
    if (whyNot)
        *whyNot = why;
    return std::nullopt;
}

} // namespace

QString NetAddress::toString() const
{
    // Among parsed hosts only an IPv6 address contains a colon. The brackets keep its colons apart
    // from the one before the port, and parseNetAddress() needs them to read the text back.
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return schemeName(scheme) + cSeparator + h + u':' + QString::number(port);
}

QString NetAddress::displayText() const
{
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(port) + QStringLiteral(" (network)");
}

bool isNetworkPath(const QString& path)
{
    const qsizetype sep = path.indexOf(cSeparator);
    if (sep <= 0)
        return false;
    for (qsizetype i = 0; i < sep; ++i)
        if (!path[i].isLetterOrNumber() && path[i] != u'+' && path[i] != u'-' && path[i] != u'.')
            return false;
    return true;
}

std::optional<NetAddress> parseNetAddress(const QString& text, QString* whyNot)
{
    const qsizetype sep = text.indexOf(cSeparator);
    if (sep < 0)
        return refuse(whyNot, QStringLiteral("A network address begins with tcp:// or rfc2217://"));
    const QString scheme = text.left(sep);
    NetAddress a;
    if (scheme.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0)
        a.scheme = NetScheme::Tcp;
    else if (scheme.compare(QLatin1String("rfc2217"), Qt::CaseInsensitive) == 0)
        a.scheme = NetScheme::Rfc2217;
    else
        return refuse(whyNot, QStringLiteral("Unknown scheme \"%1\": a network address begins with tcp:// or "
                                             "rfc2217://").arg(scheme));
    const QString form = schemeName(a.scheme) + QStringLiteral("://host:port");

    const QString rest = text.mid(sep + cSeparator.size());
    QString host;
    QString portText;
    bool hasPort = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return refuse(whyNot, QStringLiteral("The IPv6 address has no closing \"]\""));
        // For "[::1]:2000" `close` is 4, so the host is the 3 characters "::1", `after` is ":2000"
        // and the port text "2000".
        host = rest.mid(1, close - 1);
        if (!isIpv6(host))
            return refuse(whyNot, QStringLiteral("\"%1\" is not a valid IPv6 address").arg(rest.left(close + 1)));
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return refuse(whyNot, QStringLiteral("A colon and the port must follow the IPv6 address: %1").arg(form));
        hasPort = !after.isEmpty();
        portText = after.mid(1);
        // Only the letter case is unified: "0:0:0:0:0:0:0:1" and "::1" remain different hosts.
        host = host.toLower();
    } else {
        // Without brackets, "::1:2000" doesn't show where the address ends and the port begins.
        if (rest.count(u':') > 1)
            return refuse(whyNot, QStringLiteral("An IPv6 address goes in brackets, as in %1://[::1]:2000")
                                      .arg(schemeName(a.scheme)));
        const qsizetype colon = rest.indexOf(u':');
        hasPort = colon >= 0;
        host = hasPort ? rest.left(colon) : rest;
        portText = hasPort ? rest.mid(colon + 1) : QString();
        // An empty host is left to the check below, which has a more fitting message than "not a
        // valid host name".
        if (!host.isEmpty()) {
            if (onlyDigitsAndDots(host)) {
                if (!isIpv4(host))
                    return refuse(whyNot, QStringLiteral("\"%1\" is not a valid IPv4 address").arg(host));
            } else if (!isHostName(host)) {
                return refuse(whyNot, QStringLiteral("\"%1\" is not a valid host name").arg(host));
            }
        }
        host = host.toLower();
    }
    if (host.isEmpty())
        return refuse(whyNot, QStringLiteral("The address has no host: write it as %1").arg(form));
    if (!hasPort || portText.isEmpty())
        return refuse(whyNot, QStringLiteral("The address has no port: write it as %1").arg(form));
    // Tested before the digits, so that "2000/" is told about the slash and not about a bad
    // number.
    if (portText.contains(u'/'))
        return refuse(whyNot, QStringLiteral("Nothing may follow the port: write the address as %1").arg(form));

    // At most five digits, so the value can't exceed 99999 and the conversion can't overflow.
    // Anything else becomes 0, which the range check refuses along with a port of 0; "02000" gives
    // 2000.
    bool digits = portText.size() <= 5;
    for (const QChar c : portText)
        digits = digits && c >= u'0' && c <= u'9';
    const uint port = digits ? portText.toUInt() : 0;
    if (port < 1 || port > 65535)
        return refuse(whyNot, QStringLiteral("The port \"%1\" is not a number from 1 to 65535").arg(portText));
    a.host = host;
    a.port = std::uint16_t(port);
    return a;
}

} // namespace tarvel
