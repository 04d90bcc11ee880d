// SPDX-License-Identifier: GPL-3.0-or-later
#include "porttable.h"

#include "seriallib.h"
#include "settingsstore.h"

PortTable PortTable::empty()
{
    return {};
}

PortTable PortTable::defaults(const std::function<QString(int)>& defaultPathOf)
{
    // assign marks each number explicit and drops any number whose default path is empty. Example
    // on Linux: 17 becomes /dev/ttyUSB0, and 97..100 stay unassigned.
    PortTable table;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        table.assign(port, defaultPathOf(port));
    // Clearing afterwards makes platform defaults read as not explicit.
    table.m_explicit.clear();
    return table;
}

PortTable PortTable::fromSettings()
{
    // withSettings applies both the "Ports" and the "LineOptions" groups.
    return defaults().withSettings();
}

PortTable PortTable::withSettings() const
{
    // Works on a copy; this table is left unchanged.
    PortTable table = *this;
    const std::unique_ptr<QSettings> store = openSettingsStore();
    store->beginGroup(QStringLiteral("Ports"));
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        const QString key = QStringLiteral("COM") + QString::number(port);
        // A missing key keeps the existing entry. A present empty value reaches assign, which
        // unassigns the number.
        if (!store->contains(key))
            continue;
        table.assign(port, store->value(key).toString().trimmed());
        // assign recorded the parse error bare, so the key is put in front, e.g. "Ports/COM20:
        // ...".
        if (table.m_addressErrors.contains(port))
            table.m_addressErrors[port].prepend(QStringLiteral("Ports/%1: ").arg(key));
    }
    store->endGroup();

    store->beginGroup(QStringLiteral("LineOptions"));
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        const QString key = QStringLiteral("COM") + QString::number(port);
        if (!store->contains(key))
            continue;
        // An INI value with unquoted commas reads as a list.
        const QVariant stored = store->value(key);
        // Joining with ',' restores the text, and the parser reads commas as separators anyway.
        const QString text = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(u',')
                                                                       : stored.toString();
        QString error;
        if (const std::optional<LineOptions> options = parseLineOptions(text, &error)) {
            table.setLineOptions(port, *options);
        } else {
            // A text that does not read resets the number to defaults. The error is inserted after
            // setLineOptions because that call clears it.
            table.setLineOptions(port, LineOptions{});
            table.m_lineOptionsErrors.insert(port, QStringLiteral("LineOptions/%1: %2").arg(key, error));
        }
    }
    store->endGroup();
    return table;
}

QString PortTable::devicePath(int port) const
{
    return m_paths.value(port);
}

std::optional<RemoteAddress> PortTable::remoteAddress(int port) const
{
    const auto it = m_remote.find(port);
    return it == m_remote.end() ? std::nullopt : std::optional<RemoteAddress>(*it);
}

QString PortTable::addressError(int port) const
{
    return m_addressErrors.value(port);
}

bool PortTable::isExplicit(int port) const
{
    return m_explicit.contains(port);
}

// Precedence: the given label, then the parsed remote URL in its normalized form, then an unparsed
// URL as written, then the file name after the last '/' or '\'. Example: "\\.\COM3" gives "COM3".
// An unassigned number gives an empty label.
QString PortTable::label(int port) const
{
    const QString given = m_labels.value(port);
    if (!given.isEmpty())
        return given;
    if (const auto remote = m_remote.find(port); remote != m_remote.end())
        return remote->url();
    const QString path = m_paths.value(port);
    if (isRemoteAddressText(path))
        return path;
    const qsizetype cut = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

void PortTable::assign(int port, const QString& path, const QString& label)
{
    if (port < kFirstPort || port > kLastPort)
        return;
    // Clears the old label, remote address and error first, so reassigning a number leaves nothing
    // stale.
    m_labels.remove(port);
    m_remote.remove(port);
    m_addressErrors.remove(port);
    if (path.isEmpty()) {
        m_paths.remove(port);
        m_explicit.remove(port);
        return;
    }
    m_paths.insert(port, path);
    m_explicit.insert(port);
    // A URL that fails to parse still keeps its path and explicit mark, with the reason in
    // m_addressErrors.
    if (isRemoteAddressText(path)) {
        QString error;
        if (const std::optional<RemoteAddress> address = parseRemoteAddress(path, &error))
            m_remote.insert(port, *address);
        else
            m_addressErrors.insert(port, error);
    }
    if (!label.isEmpty())
        m_labels.insert(port, label);
}

LineOptions PortTable::lineOptions(int port) const
{
    // An absent number gives a default-constructed LineOptions, that is the defaults.
    return m_lineOptions.value(port);
}

QString PortTable::lineOptionsError(int port) const
{
    return m_lineOptionsErrors.value(port);
}

void PortTable::setLineOptions(int port, const LineOptions& options)
{
    if (port < kFirstPort || port > kLastPort)
        return;
    m_lineOptions.insert(port, options);
    m_lineOptionsErrors.remove(port);
}

int PortTable::firstUnassigned(int from) const
{
    // A `from` below 1 starts at 1. A `from` above 100, or every number assigned, gives 0.
    for (int port = qMax(from, kFirstPort); port <= kLastPort; ++port) {
        if (!m_paths.contains(port))
            return port;
    }
    return 0;
}
