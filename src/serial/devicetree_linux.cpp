// SPDX-License-Identifier: GPL-3.0-or-later
#include "devicetree.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    return treeRoot().isEmpty() ? QStringLiteral("/sys") : treeRoot();
}

// The device number leads to the tty in /sys/dev/char whatever name or link the operator used;
// its "device" is the adapter's port, where a driver that has a latency timer (ftdi_sio) shows it.
std::optional<int> adapterLatencyTimer(const QString& devicePath)
{
    struct stat st {};
    if (devicePath.isEmpty() || ::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    QFile timer(QStringLiteral("%1/dev/char/%2:%3/device/latency_timer")
                    .arg(deviceTreeRoot())
                    .arg(major(st.st_rdev))
                    .arg(minor(st.st_rdev)));
    if (!timer.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const int ms = timer.read(16).trimmed().toInt(&ok);
    // The chips take 0..255 ms.
    if (!ok || ms < 0 || ms > 255)
        return std::nullopt;
    return ms;
}
