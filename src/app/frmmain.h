// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The working window: port group, station address, the frames of the module's commands and the
// monitor box. The module's controls live in ModuleFrames; this window sends their requests through
// the port's request engine at the window's pace and handles each exchange's result in one place,
// ParseReply.

#include "modbusmaster.h"
#include "portcontext.h"
#include "porttable.h"

#include <QByteArray>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class ISerialLib;
class LiveView;
class ProfileDialog;
class ScanDialog;
class QAction;
class QMenu;
class QMenuBar;
class ModuleFrames;
class MonitorBox;
class cComm;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class frmMain : public QWidget {
    Q_OBJECT
public:
    // The client area, below the menu bar.
    static constexpr int kWidth = 697;
    static constexpr int kHeight = 732;

    // The layer reaches the ports; the table only names them in the port list. The layer must
    // outlive the window. Loads at once: the settings store is read here. When the store holds no
    // port and no rate yet, a known module (the demo mode's) is chosen with its line and station, so
    // that "打开" and then any "读取" work at once; without one the first start chooses nothing.
    frmMain(ISerialLib& lib, PortTable ports, std::optional<trm::ModuleLine> firstStart = std::nullopt,
            QWidget* parent = nullptr);
    ~frmMain() override;

    // Request code of the last command pressed; set by the commands, never by the reply path. The
    // buttons hand their request over with its own code, and its reply is decoded under that code; this
    // one is what a typed-in request text goes out under, and what a refused button still changes.
    int CmdType = 0;
    // Sent and received frames are logged while true.
    bool AllowMonitor = false;

    // Frames the request text (hex text, station byte first) with its CRC and sends it under CmdType.
    void SendCommand(const QString& text);
    // Writes the request, or queues it while another reply is awaited; the frame is logged when it goes
    // out, and its reply is decoded under `code`.
    void SendCommand(const trm::ModbusRequest& request, qint32 code);
    // Appends `text` and CR LF to the monitor box and shows its end.
    void AddMonitorText(const QString& text);
    // The monitor box's text with CR LF line ends.
    QString monitorText() const;
    void SetButtonState();

    // Null once the window has unloaded.
    std::unique_ptr<cComm> oComm;

    // Above the client area: the features beyond the buttons.
    QMenuBar* menuBar = nullptr;
    QAction* actionLiveView = nullptr;
    QAction* actionBackupProfile = nullptr;
    QAction* actionRestoreProfile = nullptr;
    QAction* actionScanModules = nullptr;
    // "语言 / Language": one action per language, each named in its own words.
    QAction* actionChinese = nullptr;
    QAction* actionEnglish = nullptr;
    QAction* actionAbout = nullptr;
    QWidget* clientArea() const { return m_client; }

    QLabel* Label5 = nullptr;

    QGroupBox* StopBits = nullptr;
    QComboBox* ComboPort = nullptr;
    QComboBox* Combt = nullptr;
    QComboBox* StopBit = nullptr;
    QComboBox* Parity = nullptr;
    QPushButton* cmdClosePort = nullptr;
    QPushButton* cmdOpenPort = nullptr;

    QGroupBox* Frame15 = nullptr;
    QLineEdit* Slaveaddr = nullptr;

    // The module's frames, empty here.
    QGroupBox* Frame4 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QGroupBox* Frame7 = nullptr;
    QGroupBox* Frame24 = nullptr;
    QGroupBox* Frame23 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QGroupBox* Frame19 = nullptr;
    QGroupBox* Frame20 = nullptr;
    QGroupBox* Frame12 = nullptr;
    QGroupBox* Frame9 = nullptr;
    QGroupBox* Frame8 = nullptr;
    QGroupBox* B_setmain = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame16 = nullptr;
    QGroupBox* Frame11 = nullptr;
    QGroupBox* Frame10 = nullptr;

    QPushButton* Command38 = nullptr;
    QPushButton* Command83 = nullptr;
    QPushButton* Command23 = nullptr;
    MonitorBox* txtMonitor = nullptr;

    QTimer* timerPCComm = nullptr;
    QTimer* Timer1 = nullptr;

    // The port's request engine, and the window's own place on it (the buttons, at the window's pace).
    trm::ModbusMaster* engine() const { return m_engine.get(); }
    trm::ModbusClient* exchange() const { return m_exchange; }
    // What the dialogs get of the window's port.
    trm::PortContext& portContext() const { return *m_portContext; }
    // The About box's text: name, version, licence and the Qt version in use.
    QString aboutText() const;

signals:
    // An exchange's result has been decoded into the fields and logged.
    void replyHandled(const trm::ExchangeResult& result);
    // The main window was shown for the first time.
    void firstShown();
    // The port was closed, by the operator or because the device went away; why, for a status line.
    void portClosed(const QString& why);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class WindowPort;

    void buildControls();
    void buildMenu();
    void retranslateUi();
    void chooseLanguage(trm::Language language);
    void showAbout();
    void showLiveView();
    void showProfileDialog(bool restore);
    void showScanDialog();
    void Load();
    void Unload();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();
    void ParseReply(const trm::ExchangeResult& result);
    void portLost();
    int storedValue(const char* key, int first, int last) const;

    ISerialLib& m_lib;
    PortTable m_ports;
    std::optional<trm::ModuleLine> m_firstStart;
    QMenu* m_toolsMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    std::unique_ptr<trm::ModbusMaster> m_engine;
    trm::PortContext* m_portContext = nullptr;
    trm::ModbusClient* m_exchange = nullptr;
    ModuleFrames* m_frames = nullptr;
    QWidget* m_client = nullptr;
    LiveView* m_liveView = nullptr;
    ProfileDialog* m_profileDialog = nullptr;
    ScanDialog* m_scanDialog = nullptr;
    bool m_shown = false;
};
