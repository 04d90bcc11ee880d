// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Maps port numbers 1..100 to device names. Defaults come from the platform's file
// (porttable_linux.cpp / porttable_win.cpp); the settings store's group "Ports", key "COMn",
// assigns any number another device path. Paths are only ever opened, never given to a shell.

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>

// The platform's default device for a port number (empty when unassigned); one per platform file.
QString defaultDevicePath(int port);

class PortTable {
public:
    // No device for any number; what tests start from so that no real port is ever probed.
    static PortTable empty();
    // The platform defaults only; tests give the defaults another place, so as never to name a real device.
    static PortTable defaults(const std::function<QString(int)>& defaultPathOf = defaultDevicePath);
    // The platform defaults overridden by the settings store's "Ports" group.
    static PortTable fromSettings();

    // This table overridden by the settings store's "Ports" group. A stored empty path
    // leaves the number unassigned.
    PortTable withSettings() const;

    // Device path to open for a port number; empty when the number is unassigned or out of range.
    QString devicePath(int port) const;
    // True when the number's device was named by the settings store or assign(); false for a
    // platform default and for an unassigned number.
    bool isExplicit(int port) const;
    // Short name shown beside "COMn" in port lists: the device's file name, or a label given to assign().
    QString label(int port) const;

    // Assign a device for this run only (nothing is stored), optionally with its own label.
    // An empty path unassigns the number. Numbers outside 1..100 are ignored.
    void assign(int port, const QString& path, const QString& label = {});
    // The first number from `from` on that has no device assigned; 0 when none is left.
    int firstUnassigned(int from) const;

private:
    QHash<int, QString> m_paths;
    QHash<int, QString> m_labels;
    QSet<int> m_explicit;
};

