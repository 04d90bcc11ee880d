// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Maps port numbers 1..100 to device names. Defaults come from the platform's file
// (porttable_linux.cpp / porttable_win.cpp); the settings store's group "Ports", key "COMn",
// assigns any number another device path, or the URL of a remote line (remoteaddress.h):
// "COM20=tcp://10.0.0.5:502". Paths are only ever opened, never given to a shell.
// Line options (lineoptions.h) live beside them in the group "LineOptions", key "COMn", so that
// the "Ports" value stays a device path.

#include "lineoptions.h"
#include "remoteaddress.h"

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

    // This table overridden by the settings store's "Ports" and "LineOptions" groups. A stored
    // empty path leaves the number unassigned.
    PortTable withSettings() const;

    // Device path to open for a port number, or its URL as written; empty when the number is
    // unassigned or out of range.
    QString devicePath(int port) const;
    // The remote line the number names, when its entry is a URL that reads.
    std::optional<RemoteAddress> remoteAddress(int port) const;
    // Why the number's URL does not read, after "Ports/COM20: " when the store holds it; empty for
    // a device path, a URL that reads and an unassigned number.
    QString addressError(int port) const;
    // True when the number's device was named by the settings store or assign(); false for a
    // platform default and for an unassigned number.
    bool isExplicit(int port) const;
    // Short name shown beside "COMn" in port lists: the device's file name, a remote line's URL in
    // full ("tcp://10.0.0.5:502" also for "tcp://10.0.0.5"), a URL that does not read as written,
    // or a label given to assign().
    QString label(int port) const;

    // Assign a device for this run only (nothing is stored), optionally with its own label.
    // An empty path unassigns the number. Numbers outside 1..100 are ignored.
    void assign(int port, const QString& path, const QString& label = {});
    // The first number from `from` on that has no device assigned; 0 when none is left.
    int firstUnassigned(int from) const;

    // The number's line options: the defaults unless the store or setLineOptions gave others.
    // A stored text that does not read leaves the defaults, and lineOptionsError says why.
    LineOptions lineOptions(int port) const;
    // "LineOptions/COM20: ...", naming the key and what is wrong with its text; empty when the
    // number's stored text was read or there is none.
    QString lineOptionsError(int port) const;
    // For this run only; nothing is stored.
    void setLineOptions(int port, const LineOptions& options);

private:
    QHash<int, LineOptions> m_lineOptions;
    QHash<int, QString> m_lineOptionsErrors;
    QHash<int, QString> m_paths;
    QHash<int, RemoteAddress> m_remote;
    QHash<int, QString> m_addressErrors;
    QHash<int, QString> m_labels;
    QSet<int> m_explicit;
};

