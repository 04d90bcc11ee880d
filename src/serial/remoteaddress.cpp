// SPDX-License-Identifier: GPL-3.0-or-later
#include "remoteaddress.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace {
const QRegularExpression& schemePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://(.*)$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern;
}

struct Scheme {
    const char* name;
    LineTransport transport;
};
constexpr Scheme kSchemes[] = {
    {"tcp", LineTransport::ModbusTcp},
    {"rtu+tcp", LineTransport::RtuOverTcp},
};

// Lets each check refuse in one return; error may be null when the caller wants only the verdict.
std::optional<RemoteAddress> refuse(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

// Dotted decimal only: the system's resolver would also take "10.1" or "0x0a000001", which an
// operator rarely means.
bool isDottedIpv4(const QString& host)
{
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = dotted.match(host);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

// Labels of letters, digits, '-' and '_' (some plants name hosts with one), 1..63 each, 253 in all.
// A name whose last label is all digits would be an IPv4 address gone wrong.
bool isHostName(const QString& host)
{
    // One character, or two to 63 with no '-' at either end. An empty label, from "a..b" or a
    // trailing dot, fails the match.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?$"));
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (host.size() > 253)
        return false;
    const QStringList labels = host.split(u'.');
    for (const QString& part : labels) {
        if (!label.match(part).hasMatch())
            return false;
    }
    // "plc.42" is refused here, while "plc42" and "42plc" are names.
    return !digits.match(labels.last()).hasMatch();
}
}

QString RemoteAddress::url() const
{
    const char* scheme = transport == LineTransport::RtuOverTcp ? "rtu+tcp" : "tcp";
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    return QStringLiteral("%1://%2:%3").arg(QLatin1String(scheme), shownHost).arg(port);
}

bool isRemoteAddressText(const QString& text)
{
    return schemePattern().match(text).hasMatch();
}

std::optional<RemoteAddress> parseRemoteAddress(const QString& text, QString* error)
{
    const QRegularExpressionMatch url = schemePattern().match(text);
    if (!url.hasMatch())
        return refuse(error,
                      QStringLiteral("\"%1\" is not an address: tcp://HOST[:PORT] or rtu+tcp://HOST:PORT").arg(text));

    RemoteAddress address;
    const QString scheme = url.captured(1).toLower();
    const auto known = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                    [&](const Scheme& s) { return scheme == QLatin1String(s.name); });
    if (known == std::end(kSchemes))
        return refuse(error, QStringLiteral("\"%1://\" is not a remote line: tcp:// (Modbus TCP) or rtu+tcp:// "
                                            "(RTU over TCP)")
                                 .arg(url.captured(1)));
    address.transport = known->transport;

    QString rest = url.captured(2);
    static const QRegularExpression pathStart(QStringLiteral("[/?#]"));
    // Any path, query or fragment is refused, even a lone trailing "/".
    const qsizetype pathAt = rest.indexOf(pathStart);
    if (pathAt >= 0)
        return refuse(error, QStringLiteral("nothing may follow the host and port, not \"%1\"").arg(rest.mid(pathAt)));
    // Any '@' at all refuses the address.
    if (const qsizetype at = rest.lastIndexOf(u'@'); at >= 0)
        return refuse(error, QStringLiteral("an address takes no user name, not \"%1\"").arg(rest.left(at + 1)));

    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return refuse(error, QStringLiteral("\"%1\" lacks its closing \"]\"").arg(rest));
        address.host = rest.mid(1, close - 1);
        QHostAddress literal;
        if (!literal.setAddress(address.host) || literal.protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(error, QStringLiteral("\"[%1]\" is not an IPv6 address").arg(address.host));
        rest = rest.mid(close + 1);
    } else {
        if (rest.count(u':') > 1) {
            // Either an address alone or one followed by a port: without brackets, no telling which.
            QHostAddress literal;
            // "::1:502" fails as a whole, but its text before the last colon is "::1", which is
            // IPv6, so it is refused with the bracket hint.
            if ((literal.setAddress(rest) || literal.setAddress(rest.left(rest.lastIndexOf(u':'))))
                && literal.protocol() == QAbstractSocket::IPv6Protocol)
                return refuse(error, QStringLiteral("an IPv6 address goes in brackets, as tcp://[::1]:502"));
        }
        const qsizetype colon = rest.indexOf(u':');
        address.host = rest.left(colon);
        rest = colon < 0 ? QString() : rest.mid(colon);
        if (address.host.isEmpty())
            return refuse(error, QStringLiteral("no host after \"%1://\"").arg(url.captured(1)));
        // Text of only digits and dots must be dotted IPv4, so "10.1" is refused rather than
        // handed to the resolver as a name.
        static const QRegularExpression numeric(QStringLiteral("^[\\d.]+$"));
        if (numeric.match(address.host).hasMatch() ? !isDottedIpv4(address.host) : !isHostName(address.host))
            return refuse(error, QStringLiteral("\"%1\" is neither a host name nor an IPv4 address").arg(address.host));
    }

    if (rest.isEmpty()) {
        if (address.transport == LineTransport::RtuOverTcp)
            return refuse(error, QStringLiteral("rtu+tcp:// needs a port: a serial device server has no standard one"));
        return address;
    }
    if (!rest.startsWith(u':'))
        return refuse(error, QStringLiteral("nothing may follow the host but \":PORT\", not \"%1\"").arg(rest));
    const QString portText = rest.mid(1);
    if (portText.isEmpty())
        return refuse(error, QStringLiteral("no port after \":\""));
    // At most five digits keeps toInt in range; "0", "65536" and "+502" are all refused.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,5}$"));
    const int port = digits.match(portText).hasMatch() ? portText.toInt() : -1;
    if (port < 1 || port > 65535)
        return refuse(error, QStringLiteral("port \"%1\" is not 1 to 65535").arg(portText));
    address.port = quint16(port);
    return address;
}
