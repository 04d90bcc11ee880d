// SPDX-License-Identifier: GPL-3.0-or-later
#include "remoteline.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThreadPool>

#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

namespace {
// Qt's resolver, given until the deadline. The system's lookup cannot be called off: one that
// outlives the wait finishes in the thread pool, and its answer is dropped.
std::optional<QHostInfo> lookUp(const QString& host, QDeadlineTimer deadline)
{
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<QHostInfo> info;
    };
    const auto pending = std::make_shared<Pending>();
    QThreadPool::globalInstance()->start([pending, host] {
        QHostInfo info = QHostInfo::fromName(host);
        const std::lock_guard lock(pending->mutex);
        pending->info = std::move(info);
        pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->done.wait_for(lock, deadline.remainingTimeAsDuration(), [&] { return pending->info.has_value(); });
    return pending->info;
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(qBound(qint64(0), deadline.remainingTime(), qint64(std::numeric_limits<int>::max())));
}
}

int connectFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return SIO_HOSTNOTFOUND;
    case QAbstractSocket::ConnectionRefusedError:
        return SIO_REFUSED;
    // Qt reports EHOSTUNREACH and ENETUNREACH as a network error; an address of a family the
    // system has no network for (IPv6 on a machine without it) cannot be reached either.
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::UnsupportedSocketOperationError:
        return SIO_UNREACHABLE;
    case QAbstractSocket::SocketTimeoutError:
        return SIO_CONNECTTIMEOUT;
    default:
        return SIO_FAIL;
    }
}

int connectRemoteLine(QTcpSocket& socket, const RemoteAddress& address, QDeadlineTimer deadline)
{
    QList<QHostAddress> addresses;
    if (QHostAddress literal; literal.setAddress(address.host)) {
        addresses << literal;
    } else {
        const std::optional<QHostInfo> info = lookUp(address.host, deadline);
        if (!info)
            return SIO_CONNECTTIMEOUT;
        // A resolver that cannot reach its name server fails as "unknown"; the fix is the same.
        if (info->error() != QHostInfo::NoError || info->addresses().isEmpty())
            return SIO_HOSTNOTFOUND;
        addresses = info->addresses();
    }

    // A gateway on the plant's network is reached directly, whatever proxy the desktop has.
    socket.setProxy(QNetworkProxy::NoProxy);
    int result = SIO_FAIL;
    for (const QHostAddress& host : addresses) {
        if (deadline.hasExpired())
            return SIO_CONNECTTIMEOUT;
        socket.abort();
        socket.connectToHost(host, address.port);
        if (socket.waitForConnected(qMax(1, remainingMs(deadline))))
            return SIO_OK;
        const int failure = connectFailure(socket.error());
        socket.abort();
        if (failure == SIO_CONNECTTIMEOUT)
            return failure;
        if (result != SIO_REFUSED)
            result = failure;
    }
    return result;
}
