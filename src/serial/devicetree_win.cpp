// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicetree.h"

#include <utility>

namespace {
QString& treeRoot()
{
    static QString root;
    return root;
}
}

QString setDeviceTreeRoot(const QString& root)
{
    return std::exchange(treeRoot(), root);
}

QString deviceTreeRoot()
{
    return treeRoot();
}

// FTDI's Windows driver keeps its latency timer in the registry, which this layer does not read.
std::optional<int> adapterLatencyTimer(const QString&)
{
    return std::nullopt;
}
