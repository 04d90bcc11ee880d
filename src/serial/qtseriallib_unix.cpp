#include "qtseriallib_p.h"

#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>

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
