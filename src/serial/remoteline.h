// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Connecting a remote line: Qt's resolver and QTcpSocket, both under one deadline, without running
// the event loop (sio_open answers before anything else may happen on the layer's ports).

#include "remoteaddress.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>

class QTcpSocket;

// The layer's result for an error QAbstractSocket met while connecting.
int connectFailure(QAbstractSocket::SocketError error);

// Resolves the address's host and connects the socket to its addresses in turn until one takes the
// connection, all before the deadline. SIO_OK with the socket connected, or why not: SIO_HOSTNOTFOUND,
// SIO_REFUSED, SIO_UNREACHABLE, SIO_CONNECTTIMEOUT or SIO_FAIL. When the addresses fail in
// different ways, a refusal wins: a host that answered says more than a route that did not.
int connectRemoteLine(QTcpSocket& socket, const RemoteAddress& address, QDeadlineTimer deadline);
