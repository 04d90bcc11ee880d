// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the kernel's device tree (/sys on Linux) tells about a serial device, read without opening
// the device. Platforms without such a tree answer nothing. One file per platform.

#include <QString>
#include <optional>

// The latency timer of the USB adapter behind a device path (any path that leads to the device,
// /dev/serial/by-id links included), in ms; nullopt where its driver has none.
std::optional<int> adapterLatencyTimer(const QString& devicePath);

// Where the device tree is looked up; tests give it a tree of their own in a temporary directory.
// An empty root restores the system's; returns the root it replaces.
QString setDeviceTreeRoot(const QString& root);
QString deviceTreeRoot();
