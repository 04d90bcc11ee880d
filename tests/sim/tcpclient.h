// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A test's TCP client to the virtual module, on loopback only: connect to a URL it printed, write,
// and read with a deadline, whole or in the pieces the socket delivered.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // "tcp://127.0.0.1:40123", "rtu+tcp://[::1]:40124"; any host but a loopback address is refused.
    bool connectTo(const QString& url)
    {
        close();
        const QUrl parsed(url);
        const QByteArray host = parsed.host().toLatin1();
        sockaddr_storage address{};
        socklen_t length = 0;
        if (host == "127.0.0.1") {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(quint16(parsed.port()));
            ::inet_pton(AF_INET, host.constData(), &v4->sin_addr);
            length = sizeof *v4;
        } else if (host == "::1") {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(quint16(parsed.port()));
            ::inet_pton(AF_INET6, host.constData(), &v6->sin6_addr);
            length = sizeof *v6;
        } else {
            return false;
        }
        m_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Loopback connects at once or not at all; no wait to bound.
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
            close();
            return false;
        }
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        return true;
    }

    int fd() const { return m_fd; }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_closedByPeer = false;
    }

    bool write(const QByteArray& bytes)
    {
        return m_fd >= 0 && ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }

    // The pieces as each read found them, until `count` bytes are in, the peer closed or the time is up.
    QList<QByteArray> pieces(int count, int timeoutMs = 5000)
    {
        QList<QByteArray> out;
        qsizetype total = 0;
        const QDeadlineTimer deadline(timeoutMs);
        while (m_fd >= 0 && !m_closedByPeer && total < count && !deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                out.append(QByteArray(chunk, n));
                total += n;
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                m_closedByPeer = true;
            }
        }
        return out;
    }

    QByteArray read(int count, int timeoutMs = 5000)
    {
        QByteArray whole;
        for (const QByteArray& piece : pieces(count, timeoutMs))
            whole += piece;
        return whole;
    }

    QByteArray exchange(const QByteArray& request, int replyLength)
    {
        return write(request) ? read(replyLength) : QByteArray();
    }

    // Whether the other end closes the connection within the time, reading past anything it sent.
    bool closedByPeer(int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_closedByPeer && m_fd >= 0 && !deadline.hasExpired())
            pieces(1 << 20, 50);
        return m_closedByPeer;
    }

private:
    int m_fd = -1;
    bool m_closedByPeer = false;
};
