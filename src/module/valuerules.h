// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a typed number becomes a register value: one rule per encoding, read by the window's buttons
// and by the command line's parameters (and so by the profile files). The window rounds a typed
// number to its rule, ties to even, as it always has; the command line and the files refuse a number
// the register cannot hold exactly.

#include "registermap.h"

#include <QtGlobal>

namespace trm {

struct NumberRule {
    int tenPower = 0; // 1: the register counts tenths
    qint64 low = 0;   // of the whole number after scaling
    qint64 high = 0;
};

// A signed 16-bit register counting tenths: offsets, limits, the error output value.
inline constexpr NumberRule kTenthsRule{1, -32768, 32767};
// A 16-bit register written as typed (K, B): a negative number goes as its two's complement.
inline constexpr NumberRule kWordRule{0, -32768, 65535};
// A station the command line and the files write: one the module answers at.
inline constexpr NumberRule kStationRule{0, kFirstModuleStation, kLastModuleStation};
// The window's station box writes what is typed, as far as the register holds it.
inline constexpr NumberRule kRegisterRule{0, 0, 65535};

} // namespace trm
