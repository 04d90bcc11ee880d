// SPDX-License-Identifier: GPL-3.0-or-later
#include "messagebox.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QMessageBox>

namespace {
MessageHandler& currentHandler()
{
    static MessageHandler handler;
    return handler;
}

QMessageBox::Icon boxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::NoIcon:
        return QMessageBox::NoIcon;
    case MessageIcon::Information:
        break;
    }
    return QMessageBox::Information;
}
}

void showMessage(QWidget* parent, const QString& text, const QString& title, MessageIcon icon)
{
    const QString shownTitle = title.isEmpty() ? kApplicationTitle : title;
    if (currentHandler()) {
        currentHandler()(parent, text, shownTitle, icon);
        return;
    }
    QMessageBox box(boxIcon(icon), shownTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

MessageHandler setMessageHandler(MessageHandler handler)
{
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
    QMessageBox box(QMessageBox::Question, kApplicationTitle, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> added;
    for (const QString& caption : buttons)
        added << box.addButton(caption, QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    return int(added.indexOf(box.clickedButton()));
}

QuestionHandler setQuestionHandler(QuestionHandler handler)
{
    QuestionHandler previous = std::move(currentQuestionHandler());
    currentQuestionHandler() = std::move(handler);
    return previous;
}
