// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial library's baud codes: the code of a rate is its row in this table. Not the module's
// own baud list (src/module), which numbers rates differently.

#include <array>

inline constexpr std::array<int, 20> kLibraryBaudRates = {
    50, 75, 110, 134, 150, 300, 600, 1200, 1800, 2400,
    4800, 7200, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600,
};

// Rate in bit/s of a baud code, 0 when the code is not a row of the table.
constexpr int libraryBaudRate(int code)
{
    return code >= 0 && code < int(kLibraryBaudRates.size()) ? kLibraryBaudRates[code] : 0;
}

// Library code of a rate in bit/s: the first row holding it, -1 when no row does (43000, 56000).
constexpr int libraryBaudCode(int rate)
{
    for (int code = 0; code < int(kLibraryBaudRates.size()); ++code) {
        if (kLibraryBaudRates[code] == rate)
            return code;
    }
    return -1;
}
