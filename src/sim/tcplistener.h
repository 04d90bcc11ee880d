// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The virtual module's TCP ends: parsing "HOST:PORT", listening, taking a client. Plain POSIX
// sockets, as the module's threads wait on descriptors with poll().

#include <QString>
#include <QtGlobal>
#include <optional>

namespace trm {

struct HostPort {
    QString host; // a name or an address literal, IPv6 without its brackets
    quint16 port = 0;
};

// "127.0.0.1:502", "localhost:0", "[::1]:5020"; nothing for anything else.
std::optional<HostPort> parseHostPort(const QString& text);
// The other way round, brackets around an IPv6 address.
QString hostPortText(const QString& host, quint16 port);

// A listening socket on the first address `where` resolves to that binds, non-blocking and
// close-on-exec; -1 with a message in `error` otherwise. `bound` is the address actually bound,
// numeric, with the port the system picked for port 0.
int listenOn(const HostPort& where, QString* bound, QString* error);

// The next waiting connection, non-blocking and close-on-exec, with Nagle's delay off so that each
// reply leaves when it is written; -1 when none is waiting. `peer` names the other end.
int acceptClient(int listenFd, QString* peer);

} // namespace trm
