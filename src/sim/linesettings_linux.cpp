// SPDX-License-Identifier: GPL-3.0-or-later
#include "linesettings.h"

// termios2 carries the exact rate; it cannot share a translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

bool readPtyLineSettings(int masterFd, PtyLineSettings* out)
{
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0)
        return false;
    out->baud = int(t.c_ospeed);
    // The pty driver clears PARENB whatever the master asks for, so even parity looks like none;
    // PARODD survives and is all that tells odd from the rest.
    out->oddParity = (t.c_cflag & PARODD) != 0;
    out->twoStopBits = (t.c_cflag & CSTOPB) != 0;
    return true;
}

bool makePtyRaw(int fd, int baud)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CBAUD);
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = unsigned(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}
