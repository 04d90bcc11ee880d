// SPDX-License-Identifier: GPL-3.0-or-later
#include "filedialog.h"

#include <QFileDialog>

namespace {
FileNameHandler& currentHandler()
{
    // Function-local static, built on first use; it stays an empty std::function until
    // setFileNameHandler stores one.
    static FileNameHandler handler;
    return handler;
}
} // namespace

QString askFileName(QWidget* parent, FileChoice choice, const QString& caption, const QString& filter)
{
    // A set handler answers every call; only an empty one falls through to the real Qt dialog,
    // Open or Save by choice.
    if (currentHandler())
        return currentHandler()(parent, choice, caption, filter);
    return choice == FileChoice::Open ? QFileDialog::getOpenFileName(parent, caption, QString(), filter)
                                      : QFileDialog::getSaveFileName(parent, caption, QString(), filter);
}

FileNameHandler setFileNameHandler(FileNameHandler handler)
{
    // The old handler is moved out before the new one is stored, so the caller gets back exactly
    // what was there.
    FileNameHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}
