// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a parameter sits in the module's register map, as the command-line suites check it in the
// module's (or a peer server's) registers after a run.

#include "parameters.h"
#include "registermap.h"

#include <QLatin1String>

// `channel` 1..10; ignored for a setting of the whole module.
inline quint16 addressOf(const char* parameter, int channel = 1)
{
    const trm::RegisterBlock* block = trm::parameterBlock(QLatin1String(parameter));
    return block->perChannel ? trm::channelRegister(block->base, channel - 1) : block->base;
}
