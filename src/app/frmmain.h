#pragma once
// The working window: port group, station address, the frames of the module's commands and the
// monitor box. The module's controls and the decoding of replies live elsewhere; this window
// offers them the frames, SendCommand, CmdType and the decodeReply hook.

#include "porttable.h"

#include <QByteArray>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>

class ISerialLib;
class MonitorBox;
class RequestExchange;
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
    static constexpr int kWidth = 697;
    static constexpr int kHeight = 732;

    // The layer reaches the ports; the table only names them in the port list. The layer must
    // outlive the window. Loads at once: the settings store is read here.
    frmMain(ISerialLib& lib, PortTable ports, QWidget* parent = nullptr);
    ~frmMain() override;

    // Request code of the reply awaited; set by the commands, never by the reply path.
    int CmdType = 0;
    // Sent and received frames are logged while true.
    bool AllowMonitor = false;

    // Frames the request text (hex text, station byte first) with its CRC, writes it and logs it.
    void SendCommand(const QString& text);
    // Appends `text` and CR LF to the monitor box and shows its end.
    void AddMonitorText(const QString& text);
    // The monitor box's text with CR LF line ends.
    QString monitorText() const;
    void SetButtonState();

    // Null once the window has unloaded.
    std::unique_ptr<cComm> oComm;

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

    // Fonts of the window: "宋体" at a point size, bold for the title.
    static QFont songtiFont(qreal pointSize, bool bold = false);
    // Places are drawn in twips, 15 to a pixel.
    static QRect twips(int left, int top, int width, int height);

signals:
    // A reply with a valid CRC, as handed to decodeReply by default.
    void replyDecoded(const QByteArray& reply);
    // A request frame (with its CRC) was written to the port in full.
    void requestSent(const QByteArray& frame);
    // The main window was shown for the first time.
    void firstShown();

protected:
    // The decoder of a reply that passed the CRC test; CmdType says what it answers.
    virtual void decodeReply(const QByteArray& reply);

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    void Load();
    void Unload();
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();
    void ParseReply();
    void portLost();
    int storedValue(const char* key, int first, int last) const;

    ISerialLib& m_lib;
    PortTable m_ports;
    RequestExchange* m_exchange = nullptr;
    bool m_shown = false;
};
