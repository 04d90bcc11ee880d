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
    PortTable table;
    for (int port = kFirstPort; port <= kLastPort; ++port)
        table.assign(port, defaultPathOf(port));
    table.m_explicit.clear();
    return table;
}

PortTable PortTable::fromSettings()
{
    return defaults().withSettings();
}

PortTable PortTable::withSettings() const
{
    PortTable table = *this;
    const std::unique_ptr<QSettings> store = openSettingsStore();
    store->beginGroup(QStringLiteral("Ports"));
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        const QString key = QStringLiteral("COM") + QString::number(port);
        if (store->contains(key))
            table.assign(port, store->value(key).toString().trimmed());
    }
    store->endGroup();
    return table;
}

QString PortTable::devicePath(int port) const
{
    return m_paths.value(port);
}

bool PortTable::isExplicit(int port) const
{
    return m_explicit.contains(port);
}

QString PortTable::label(int port) const
{
    const QString given = m_labels.value(port);
    if (!given.isEmpty())
        return given;
    const QString path = m_paths.value(port);
    const qsizetype cut = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

void PortTable::assign(int port, const QString& path, const QString& label)
{
    if (port < kFirstPort || port > kLastPort)
        return;
    m_labels.remove(port);
    if (path.isEmpty()) {
        m_paths.remove(port);
        m_explicit.remove(port);
        return;
    }
    m_paths.insert(port, path);
    m_explicit.insert(port);
    if (!label.isEmpty())
        m_labels.insert(port, label);
}

int PortTable::firstUnassigned(int from) const
{
    for (int port = qMax(from, kFirstPort); port <= kLastPort; ++port) {
        if (!m_paths.contains(port))
            return port;
    }
    return 0;
}
