// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window suites share: a recorder in place of the modal message boxes, a settings store of
// the suite's own, and the language of the run.

#include "messagebox.h"
#include "modbusmaster.h"
#include "settingsstore.h"
#include "suitelanguage.h"

#include <QList>
#include <QVariant>
#include <QSettings>
#include <QTemporaryDir>

struct ShownMessage {
    QString text;
    QString title;
    MessageIcon icon;
};

class MessageRecorder {
public:
    MessageRecorder()
    {
        setMessageHandler([this](QWidget*, const QString& text, const QString& title, MessageIcon icon) {
            shown.append({text, title, icon});
        });
    }
    ~MessageRecorder() { setMessageHandler({}); }

    QStringList texts() const
    {
        QStringList all;
        for (const ShownMessage& m : shown)
            all << m.text;
        return all;
    }

    QList<ShownMessage> shown;
};

// A fresh, empty settings store for as long as it lives.
class ScratchSettings {
public:
    ScratchSettings() { setSettingsStoreFile(m_dir.filePath(QStringLiteral("settings.ini"))); }
    ~ScratchSettings() { setSettingsStoreFile({}); }

    void store(const QString& key, const QString& value)
    {
        auto settings = openSettingsStore();
        settings->setValue(QStringLiteral("Config/") + key, value);
    }
    QVariant stored(const QString& key) const
    {
        return openSettingsStore()->value(QStringLiteral("Config/") + key);
    }

private:
    QTemporaryDir m_dir;
};

// The result carried by one emission of frmMain::replyHandled, as a QSignalSpy holds it.
inline trm::ExchangeResult handledResult(const QList<QVariant>& emission)
{
    return qvariant_cast<trm::ExchangeResult>(emission.first());
}
