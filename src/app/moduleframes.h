// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The controls of the module frames and the channel selector, created inside the main window's
// frames. Every command button runs its row of the command table; every exchange's result goes
// through the pure decoder and its field updates are applied here.

#include "replydecoder.h"
#include "modbusmaster.h"

#include <QObject>
#include <QString>

class frmMain;
class QComboBox;
class QLineEdit;
class QPushButton;

class ModuleFrames : public QObject {
    Q_OBJECT
public:
    // Becomes a child of the window and fills its frames.
    explicit ModuleFrames(frmMain& window);

    QComboBox* CHx = nullptr;
    QComboBox* bt = nullptr;

    // Decodes the result under the request code it was sent with and fills the fields; what is
    // left to show (a message, a monitor line) is the window's.
    trm::DecodedReply applyReply(const trm::ExchangeResult& result);

    // Captions, tooltips and list entries in the language in force; the window calls it whenever
    // that changes.
    void retranslate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void runButton(const QString& button);
    void applyBaudRule();

    QLineEdit* lineEdit(const QString& name) const;
    QComboBox* list(const QString& name) const;

    frmMain& m_window;
};
