// SPDX-License-Identifier: GPL-3.0-or-later
#include "messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QPushButton>
#include <QMessageBox>

namespace {
// A function-local static, built on first use; an empty function means no handler is installed and
// the real box is shown.
MessageHandler& currentHandler()
{
    static MessageHandler handler;
    return handler;
}

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    // NoIcon and Application both take no standard icon; Application gets its pixmap after the box
    // is built, and Information falls out of the switch to the final return.
    switch (icon) {
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::NoIcon:
    case MessageIcon::Application:
        return QMessageBox::NoIcon;
    case MessageIcon::Information:
        break;
    }
    return QMessageBox::Information;
}
}

QString applicationTitle()
{
    return QCoreApplication::translate("MessageBox", "TRM4821-A 调试软件V1.0");
}

void showMessage(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)
{
    // The empty title is replaced before the handler is called, so a handler sees the same title a
    // real box would show.
    const QString shownTitle = title.isEmpty() ? applicationTitle() : title;
    if (currentHandler()) {
        currentHandler()(parent, text, shownTitle, icon);
        return;
    }
    QMessageBox box(boxIcon(icon), shownTitle, text, QMessageBox::Ok, parent);
    if (icon == MessageIcon::Application)
        box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box.exec();
}

MessageHandler setMessageHandler(MessageHandler handler)
{
    // The old handler is moved out before the new one is stored, so the caller can hand it back
    // later to restore it.
    MessageHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

namespace {
QuestionHandler& currentQuestionHandler()
{
    static QuestionHandler handler;
    return handler;
}
}

int askQuestion(QWidget* parent, const QString& text, const QStringList& buttons)
{
    if (currentQuestionHandler())
        return currentQuestionHandler()(parent, text, buttons);
    // No standard buttons at first: each caption is added in order with the accept role, then
    // Cancel last.
    QMessageBox box(QMessageBox::Question, applicationTitle(), text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> added;
    for (const QString& caption : buttons)
        added << box.addButton(caption, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Cancel, or closing the box, leaves a button that is not in added (or none), so indexOf gives
    // -1; with buttons {"Yes", "No"}, pressing "No" gives 1.
    return int(added.indexOf(box.clickedButton()));
}

QuestionHandler setQuestionHandler(QuestionHandler handler)
{
    QuestionHandler previous = std::move(currentQuestionHandler());
    currentQuestionHandler() = std::move(handler);
    return previous;
}
