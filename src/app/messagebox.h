// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every message box of the tool goes through here, so that tests can watch them instead of
// blocking on a modal dialog.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// Application: the tool's own icon, for the About box.
enum class MessageIcon { Information, Warning, Critical, NoIcon, Application };

// Shown where a message names no title of its own, in the window's language.
QString applicationTitle();

using MessageHandler =
    std::function<void(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)>;

// A modal box with an OK button; an empty title means the application title.
void showMessage(QWidget* parent, const QString& text, const QString& title = {},
                 MessageIcon icon = MessageIcon::Information);

// Replaces the modal box; an empty handler restores it. Returns the handler it replaces.
MessageHandler setMessageHandler(MessageHandler handler);

// A modal question with these buttons, in order; answers the index of the one pressed, -1 when the
// box was closed without an answer.
using QuestionHandler = std::function<int(QWidget* parent, const QString& text, const QStringList& buttons)>;
int askQuestion(QWidget* parent, const QString& text, const QStringList& buttons);
// Replaces the question box; an empty handler restores it. Returns the handler it replaces.
QuestionHandler setQuestionHandler(QuestionHandler handler);
