// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The operator's words for the serial layer's results; the tool speaks Chinese.

#include <QString>
#include <functional>

// One sentence for a SioResult, without a closing full stop, to follow "无法打开串口 COMn: ".
// devicePath is the device the result is about; where a fix depends on it (permission denied),
// the sentence names it. Given a remote line's URL, a lost port is told as a lost connection.
QString sioResultText(int result, const QString& devicePath = QString());

// What the operator does when this user may not open the device: on Linux, join the group that
// owns it and log in again. Empty where the platform has no such fix. One per platform file.
QString accessFixText(const QString& devicePath);

// The group that owns the device (dialout on most distributions when it cannot be found); empty
// where the platform has no such thing.
QString deviceGroupName(const QString& devicePath);

// True when this user may not read and write the device, looked up without opening it.
bool deviceAccessDenied(const QString& path);

// Answers deviceAccessDenied in place of the system, for tests: they often run as root, whom no
// device mode denies. An empty check restores the system's; returns the check it replaces.
using DeviceAccessCheck = std::function<bool(const QString& path)>;
DeviceAccessCheck setDeviceAccessCheck(DeviceAccessCheck check);
