// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "工具 → 搜索模块": finds the modules on the port chosen in the port group and, on "使用", puts the
// chosen one's rate, stop bits, parity and station into the port group and the station box (and the
// port searched into the port list, where the window's port is closed).
//
// With the window's port open, the search runs on its request engine, as the live view does: each
// batch of probes runs at the format it tries and the engine puts the window's format back when the
// batch ends, so the port stays open at the settings the port group shows, and the window's buttons
// and the live view keep their turns between batches. With the port closed,
// the dialog opens it for the search alone and closes it at the end. Either way the port group
// tells the truth afterwards; when "使用" changes the format of an open port, the port is closed
// and opened again at the new one.

#include "modulescanner.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <memory>

class cComm;
class QComboBox;

namespace trm {
class PortContext;
}
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    ScanDialog(trm::PortContext& port, QWidget* parent);
    ~ScanDialog() override;

    QLabel* portLabel = nullptr;
    // The port to search: the window's open port, or while it is closed any of its list.
    QComboBox* portBox = nullptr;
    QCheckBox* allFormats = nullptr;
    QSpinBox* marginBox = nullptr; // turnaround allowance on top of the wire time, ms
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QTableWidget* resultTable = nullptr;
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnUse = nullptr;
    QPushButton* btnClose = nullptr;

    bool scanning() const { return m_scanner && m_scanner->busy(); }

signals:
    void scanFinished(const trm::ScanResult& result);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void startScan();
    void stopScan();
    void useSelected();
    void scanProgress(int done, int total, const trm::LineFormat& format, int station);
    void moduleFound(const trm::ScanFind& find);
    void scanEnded(const trm::ScanResult& result);
    void releasePort();
    void updateButtons();
    int chosenPort() const;

    void fillPorts();
    void retranslate();
    void showPortLabel();
    // The status line is worked out again when the language changes.
    void setStatus(std::function<QString()> text);

    trm::PortContext& m_port;
    QList<trm::ScanFind> m_finds;
    // The line searched is remote: its format is the gateway's, unseen from here.
    bool m_remote = false;
    std::function<QString()> m_status;
    // Only while a search runs, in the order they must go down in reverse.
    std::unique_ptr<cComm> m_ownComm;
    std::unique_ptr<trm::ModbusMaster> m_ownEngine;
    std::unique_ptr<trm::ModuleScanner> m_scanner;
};
