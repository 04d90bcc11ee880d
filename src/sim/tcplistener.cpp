// SPDX-License-Identifier: GPL-3.0-or-later
#include "tcplistener.h"

#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace trm {

namespace {

// Numeric host and port only, so no name lookup can stall; "?" when conversion fails. IPv6 hosts
// come back in brackets.
QString addressText(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return QStringLiteral("?");
    return hostPortText(QString::fromLatin1(host), quint16(QByteArray(port).toUInt()));
}

// Reads errno at the moment of the call, so it must run before any other call can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::optional<HostPort> parseHostPort(const QString& text)
{
    // The last colon splits host from port, so the colons of a bracketed IPv6 address stay in the
    // host.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // No colon (-1) or a colon in first place (empty host) is rejected.
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt; // an IPv6 address needs its brackets, or its last group reads as the port
    const QString portText = text.mid(colon + 1);
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt accepts a leading plus sign, so it is refused explicitly; an empty port fails the
    // conversion. Example: "[::1]:5020" gives host "::1" and port 5020.
    if (host.isEmpty() || !ok || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return HostPort{host, quint16(port)};
}

QString hostPortText(const QString& host, quint16 port)
{
    // Any colon in the host is taken as IPv6 and bracketed, so parseHostPort can read the text
    // back.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1:%2").arg(shown).arg(port);
}

int listenOn(const HostPort& where, QString* bound, QString* error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Passive addresses for a listening socket, and a numeric port so the service name is never
    // looked up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(where.port);
    const int rc = ::getaddrinfo(where.host.toLocal8Bit().constData(), port.constData(), &hints, &found);
    if (rc != 0) {
        *error = QStringLiteral("%1: %2").arg(where.host, QString::fromLocal8Bit(::gai_strerror(rc)));
        return -1;
    }
    QStringList refusals;
    int fd = -1;
    // Tries each resolved address in order and stops at the first socket that binds and listens;
    // every failure is collected for the message.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            refusals << systemError();
            continue;
        }
        // A port left in TIME_WAIT by the previous run must not keep the next one from starting.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // A backlog of 4 pending connections.
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4) != 0) {
            refusals << QStringLiteral("%1: %2").arg(addressText(a->ai_addr, a->ai_addrlen), systemError());
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        *error = refusals.join(QStringLiteral("; "));
        return -1;
    }
    sockaddr_storage address{};
    // Asks the socket what it got, which reveals the port the system chose when port 0 was
    // requested.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *bound = addressText(reinterpret_cast<sockaddr*>(&address), length);
    return fd;
}

int acceptClient(int listenFd, QString* peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Also -1 on any other accept failure; peer is left untouched then.
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    *peer = addressText(reinterpret_cast<sockaddr*>(&address), length);
    return fd;
}

} // namespace trm
