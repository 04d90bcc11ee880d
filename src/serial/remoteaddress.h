// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A remote line named by URL wherever a device path names a serial port:
//   tcp://HOST[:PORT]      Modbus TCP to a gateway; port 502 unless given
//   rtu+tcp://HOST:PORT    RTU frames through a serial device server's socket, which has no
//                          standard port
// HOST is a name, a dotted IPv4 address or an IPv6 address in brackets. Nothing else is taken (user
// info, path, query, fragment): a gateway has no use for them, and a mistyped address is better
// refused than half read.

#include "seriallib.h"

#include <QString>
#include <optional>

constexpr quint16 kModbusTcpPort = 502;

struct RemoteAddress {
    LineTransport transport = LineTransport::ModbusTcp;
    QString host; // as written; an IPv6 address without its brackets
    quint16 port = kModbusTcpPort;

    // Written out in full, the scheme in lower case and the port always given:
    // "tcp://10.0.0.5:502", "rtu+tcp://[::1]:4001".
    QString url() const;
    bool operator==(const RemoteAddress&) const = default;
};

// True when the text starts with a URL scheme ("word://"): it names a remote line, well or badly,
// and is never taken for a device path.
bool isRemoteAddressText(const QString& text);

// The remote line a URL names. A text that does not read gives nullopt, and *error says what is
// wrong with it, in English, as the command line speaks.
std::optional<RemoteAddress> parseRemoteAddress(const QString& text, QString* error = nullptr);
