#pragma once
// Every message box of the tool goes through here, so that tests can watch them instead of
// blocking on a modal dialog.

#include <QString>
#include <functional>

class QWidget;

enum class MessageIcon { Information, Warning, Critical, NoIcon };

// Shown where a message names no title of its own.
inline const QString kApplicationTitle = QStringLiteral("TRM4821-A 调试软件V1.0");

using MessageHandler =
    std::function<void(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)>;

// A modal box with an OK button; an empty title means the application title.
void showMessage(QWidget* parent, const QString& text, const QString& title = {},
                 MessageIcon icon = MessageIcon::Information);

// Replaces the modal box; an empty handler restores it. Returns the handler it replaces.
MessageHandler setMessageHandler(MessageHandler handler);
