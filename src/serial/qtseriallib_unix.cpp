#include "qtseriallib_p.h"

#include <QFile>

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

bool portHasNoModemLines(qintptr handle)
{
    int lines = 0;
    return ::ioctl(int(handle), TIOCMGET, &lines) == -1 && (errno == ENOTTY || errno == EINVAL);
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

bool deviceAccessDenied(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == -1
        && (errno == EACCES || errno == EPERM);
}
