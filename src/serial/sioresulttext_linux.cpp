// SPDX-License-Identifier: GPL-3.0-or-later
#include "sioresulttext.h"

#include <QFile>

#include <grp.h>
#include <sys/stat.h>

namespace {
// The group that owns the device, or the one that owns serial devices on most distributions.
QString deviceGroup(const QString& devicePath)
{
    struct stat st {};
    // An empty path, or one that stat cannot read, skips to the fallback; so does a group id with
    // no entry in the group database.
    if (!devicePath.isEmpty() && ::stat(QFile::encodeName(devicePath).constData(), &st) == 0) {
        if (const group* owner = ::getgrgid(st.st_gid))
            return QString::fromLocal8Bit(owner->gr_name);
    }
    return QStringLiteral("dialout");
}
}

QString deviceGroupName(const QString& devicePath)
{
    return deviceGroup(devicePath);
}

QString accessFixText(const QString& devicePath, trm::Language language)
{
    // The same group name goes into both the sentence and its usermod command; for example, group
    // dialout gives sudo usermod -aG dialout $USER.
    const QString group = deviceGroup(devicePath);
    if (language == trm::Language::English)
        return QStringLiteral("add yourself to the group %1 (sudo usermod -aG %1 $USER), then log in again").arg(group);
    return QStringLiteral("请把当前用户加入设备所属的组 %1（sudo usermod -aG %1 $USER），然后重新登录").arg(group);
}
