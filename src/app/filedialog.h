// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every file dialog of the tool goes through here, so that tests can answer it instead of a person.

#include <QString>
#include <functional>

class QWidget;

enum class FileChoice { Open, Save };

using FileNameHandler =
    std::function<QString(QWidget* parent, FileChoice choice, const QString& caption, const QString& filter)>;

// The file the operator picks; empty when the dialog was cancelled.
QString askFileName(QWidget* parent, FileChoice choice, const QString& caption, const QString& filter);

// Replaces the dialog; an empty handler restores it. Returns the handler it replaces.
FileNameHandler setFileNameHandler(FileNameHandler handler);
