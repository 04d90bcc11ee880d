// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place the per-user settings store is opened: QSettings under the application name
// (the program file's name without extension). Tests point it at a file of their own.

#include <QSettings>
#include <QString>
#include <memory>

std::unique_ptr<QSettings> openSettingsStore();
// Use an INI file at this path instead of the user's store; an empty path restores the default.
void setSettingsStoreFile(const QString& path);
