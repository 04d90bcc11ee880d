#pragma once
// The controls of the module frames and the channel selector, created inside the main window's
// frames. Every command button runs its row of the command table; every reply that passed the CRC
// test goes through the pure decoder and its updates are applied here.

#include "replydecoder.h"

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

    // The request the last press sent while the port was open; replies are judged against it.
    trm::SentRequest lastRequest() const { return m_lastRequest; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void runButton(const QString& button);
    void applyReply(const QByteArray& reply);
    void applyBaudRule();

    QLineEdit* lineEdit(const QString& name) const;
    QComboBox* list(const QString& name) const;

    frmMain& m_window;
    trm::SentRequest m_lastRequest;
};
