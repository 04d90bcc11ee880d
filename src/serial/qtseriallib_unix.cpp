// SPDX-License-Identifier: GPL-3.0-or-later
#include "qtseriallib_p.h"
#include "devicetree.h"
#include "sioresulttext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

bool portHasNoModemLines(qintptr handle)
{
    int lines = 0;
    return ::ioctl(int(handle), TIOCMGET, &lines) == -1 && (errno == ENOTTY || errno == EINVAL);
}

void clearStaleOddParity(qintptr handle)
{
    termios tio {};
    if (::tcgetattr(int(handle), &tio) == 0 && !(tio.c_cflag & PARENB) && (tio.c_cflag & PARODD)) {
        tio.c_cflag &= ~PARODD;
        ::tcsetattr(int(handle), TCSANOW, &tio);
    }
}

bool portHungUp(qintptr handle)
{
    pollfd fd{int(handle), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool namedDeviceExists(const QString& path)
{
    // stat follows symlinks such as /dev/serial/by-id/..., and a dangling one is not a device.
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool systemDeniesAccess(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == -1
        && (errno == EACCES || errno == EPERM);
}

// What the kernel's tty class shows, as Qt SerialPort's listing finds it, but without its open of
// each on-board UART: an open and close can drop DTR on a line another program is using. A tty with
// no device behind it is virtual; a UART port whose type reads 0 (PORT_UNKNOWN) is one of the
// phantom ttyS ports that the 8250 driver registers whether or not the hardware is there.
QStringList presentSerialDevices()
{
    QStringList devices;
    const QDir ttyClass(deviceTreeRoot() + QStringLiteral("/class/tty"));
    for (const QString& name : ttyClass.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString entry = ttyClass.filePath(name);
        if (!QFileInfo::exists(entry + QStringLiteral("/device")))
            continue;
        QFile type(entry + QStringLiteral("/type"));
        if (type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0")
            continue;
        devices << QStringLiteral("/dev/") + name;
    }
    return devices;
}
