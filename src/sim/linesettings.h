// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a master configured on its end of the pseudo-terminal, as far as a pty can tell.

struct PtyLineSettings {
    int baud = 0;          // exact rate, including non-standard ones set with BOTHER
    bool oddParity = false;
    bool twoStopBits = false;
};

// Reads the slave's line settings through the master fd (the kernel answers for the slave side).
bool readPtyLineSettings(int masterFd, PtyLineSettings* out);
// Raw 8N1 at the given rate on a freshly opened slave, so that nothing is echoed or line-buffered
// before a master has configured it.
bool makePtyRaw(int fd, int baud);
