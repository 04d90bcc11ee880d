#pragma once
// The test's own end of the line: opens the module's pty slave as a serial port and talks raw bytes.

#include "framecodec.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <asm/termbits.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

class PtyMaster {
public:
    enum class Parity { None, Odd, Even };

    ~PtyMaster() { close(); }

    bool open(const QString& path, int baud = 9600, Parity parity = Parity::None, int stopBits = 1)
    {
        close();
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return m_fd >= 0 && configure(baud, parity, stopBits);
    }

    bool configure(int baud, Parity parity = Parity::None, int stopBits = 1)
    {
        struct termios2 t {};
        if (ioctl(m_fd, TCGETS2, &t) != 0)
            return false;
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
        if (parity != Parity::None)
            t.c_cflag |= PARENB | (parity == Parity::Odd ? PARODD : 0);
        if (stopBits == 2)
            t.c_cflag |= CSTOPB;
        t.c_ispeed = t.c_ospeed = unsigned(baud);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        return ioctl(m_fd, TCSETS2, &t) == 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends payload plus CRC in one write, as the tool's serial layer does.
    void send(const QByteArray& payload) { sendRaw(withCRC(payload)); }
    void sendRaw(const QByteArray& bytes) { [[maybe_unused]] auto n = ::write(m_fd, bytes.constData(), bytes.size()); }

    // Gathers bytes until `expected` have arrived or the deadline passes; returns what came.
    QByteArray read(int expected, int timeoutMs = 5000)
    {
        QByteArray got;
        QDeadlineTimer deadline(timeoutMs);
        while (got.size() < expected && !deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<qint64>(1, deadline.remainingTime()))) > 0)
                got += readAvailable();
        }
        return got;
    }

    QByteArray readAvailable()
    {
        QByteArray got;
        char buf[256];
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            got.append(buf, n);
        return got;
    }

    // Request and the reply of known length.
    QByteArray exchange(const QByteArray& payload, int replyLength)
    {
        readAvailable();
        send(payload);
        return read(replyLength);
    }

private:
    int m_fd = -1;
};

inline QByteArray hexBytes(const char* text)
{
    return GetByteArrForHexString(QString::fromLatin1(text), QStringLiteral(" "));
}
