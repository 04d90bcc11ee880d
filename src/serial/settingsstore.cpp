// SPDX-License-Identifier: GPL-3.0-or-later
#include "settingsstore.h"

#include <QCoreApplication>

namespace {
QString& storeFile()
{
    // Empty until setSettingsStoreFile sets it; each later openSettingsStore reads it here.
    static QString path;
    return path;
}
}

std::unique_ptr<QSettings> openSettingsStore()
{
    if (!storeFile().isEmpty())
        return std::make_unique<QSettings>(storeFile(), QSettings::IniFormat);
    const QString app = QCoreApplication::applicationName();
    // The application name serves as both the organization and the application of the native
    // store.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, app, app);
}

void setSettingsStoreFile(const QString& path)
{
    storeFile() = path;
}
