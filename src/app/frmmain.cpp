// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmmain.h"

#include "ccomm.h"
#include "codetables.h"
#include "framecodec.h"
#include "messagebox.h"
#include "moduleframes.h"
#include "liveview.h"
#include "profiledialog.h"
#include "scandialog.h"
#include "monitorbox.h"
#include "settingsstore.h"
#include "sioresulttext.h"
#include "windowstyle.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QVector>

namespace {

// The module's rate list with "不支持" in place of 300 and 600: the window does not offer the two
// slowest rates, although the serial layer has codes for both.
const QStringList& baudEntries()
{
    static const QStringList entries = [] {
        QStringList items = trm::moduleBaudRateItems();
        items[0] = items[1] = QStringLiteral("不支持");
        return items;
    }();
    return entries;
}

const QString kSettingsGroup = QStringLiteral("Config");
const char* const kPortKey = "ComPort";
const char* const kBaudKey = "Baudrate";

bool readWholeNumber(const QString& text, int* value)
{
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!wholeNumber.match(text).hasMatch())
        return false;
    *value = text.toInt();
    return true;
}

// Port number from an entry such as "COM12" or "COM17 (ttyUSB0)"; 0 when there is none.
int portNumberOfEntry(const QString& entry)
{
    static const QRegularExpression comNumber(QStringLiteral("^COM([0-9]{1,9})"));
    const QRegularExpressionMatch m = comNumber.match(entry);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// "无法打开串口 COM17 (/dev/ttyUSB0): 设备不存在"; the path is left out where it says no more than
// the name (Windows).
QString openFailureText(const PortTable& ports, int port, int error)
{
    QString name = QStringLiteral("COM%1").arg(port);
    const QString path = ports.devicePath(port);
    if (!path.isEmpty() && ports.label(port) != name)
        name += QStringLiteral(" (%1)").arg(path);
    return QStringLiteral("无法打开串口 %1: %2").arg(name, sioResultText(error, path));
}

// When this user may open none of the listed devices, every "打开" would fail alike; said once at
// start-up instead, with the fix. Empty while some listed port may be usable.
QString noUsablePortText(const PortTable& ports, const QVector<qint32>& numbers, int count)
{
    QStringList denied;
    QString firstPath;
    for (int i = 0; i < count && i < numbers.size(); ++i) {
        const QString path = ports.devicePath(numbers.at(i));
        if (path.isEmpty() || !deviceAccessDenied(path))
            return {};
        if (firstPath.isEmpty())
            firstPath = path;
        denied << QStringLiteral("COM%1 (%2)").arg(numbers.at(i)).arg(path);
    }
    if (denied.isEmpty())
        return {};
    const QString text = QStringLiteral("当前用户没有权限使用列出的串口: %1").arg(denied.join(QStringLiteral("、")));
    const QString fix = accessFixText(firstPath);
    return fix.isEmpty() ? text : text + QStringLiteral("。") + fix;
}

QGroupBox* makeFrame(QWidget* parent, const char* name, const QString& caption, QRect place, bool blue,
                     const QFont& font)
{
    auto* frame = new QGroupBox(caption, parent);
    frame->setObjectName(QLatin1String(name));
    frame->setGeometry(place);
    frame->setFont(font);
    // Blue marks the frames whose commands need a channel chosen first. Every frame gets a title
    // rule so that all of them are drawn alike.
    frame->setStyleSheet(blue ? QStringLiteral("QGroupBox::title { color: rgb(0,0,255); }")
                              : QStringLiteral("QGroupBox::title { color: palette(window-text); }"));
    return frame;
}

QComboBox* makeList(QWidget* parent, const char* name, QRect place, const QFont& font, const QStringList& entries,
                    const QString& tip)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(place);
    list->setFont(font);
    list->setEditable(false);
    list->addItems(entries);
    list->setToolTip(tip);
    return list;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, QRect place)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

}

// The window's port as its dialogs see it.
class frmMain::WindowPort : public trm::PortContext {
public:
    explicit WindowPort(frmMain& window) : PortContext(&window), m_window(window)
    {
        connect(&window, &frmMain::portClosed, this, &PortContext::portClosed);
    }

    trm::ModbusMaster* engine() const override { return m_window.m_engine.get(); }
    bool portOpen() const override { return m_window.oComm && m_window.oComm->PortOpen(); }
    QString stationText() const override { return m_window.Slaveaddr->text(); }
    int chosenPort() const override { return m_window.ComboPort->currentData().toInt(); }
    QString chosenPortName() const override { return m_window.ComboPort->currentText(); }
    ISerialLib& serialLib() const override { return m_window.m_lib; }

    QList<PortEntry> ports() const override
    {
        QList<PortEntry> entries;
        for (int i = 0; i < m_window.ComboPort->count(); ++i)
            entries.append({m_window.ComboPort->itemData(i).toInt(), m_window.ComboPort->itemText(i)});
        return entries;
    }

    QList<int> offeredRates() const override
    {
        QList<int> rates;
        for (int i = 0; i < m_window.Combt->count(); ++i) {
            bool ok = false;
            const int rate = m_window.Combt->itemText(i).toInt(&ok);
            if (ok)
                rates.append(rate);
        }
        return rates;
    }

    void useLine(const trm::LineFormat& format, quint8 station) override
    {
        m_window.Combt->setCurrentText(QString::number(format.baud));
        m_window.StopBit->setCurrentIndex(format.openStopBitChoice());
        m_window.Parity->setCurrentIndex(format.openParityChoice());
        m_window.Slaveaddr->setText(QString::number(station));
        if (portOpen() && engine()->portFormat() != format) {
            m_window.cmdClosePort_Click();
            m_window.cmdOpenPort_Click();
        }
    }

private:
    frmMain& m_window;
};

frmMain::frmMain(ISerialLib& lib, PortTable ports, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_lib(lib), m_ports(std::move(ports))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("TRM4821-A 调试软件 HTTPS://WWW.QUENLARK.EXAMPLE V1.0"));
    setFont(songtiFont(14.25));
    buildControls();
    buildMenu();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    m_frames = new ModuleFrames(*this);
    m_portContext = new WindowPort(*this);
    Load();
}

frmMain::~frmMain()
{
    Unload();
}

void frmMain::buildControls()
{
    const QFont frameFont = songtiFont(10.5);
    const QFont smallFont = songtiFont(9);
    // Every control keeps its place in the client area; the menu bar sits above it.
    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("clientArea"));
    m_client->setGeometry(0, 0, kWidth, kHeight);

    Label5 = new QLabel(QStringLiteral("TRM4821-A调试软件"), m_client);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(twips(240, 120, 10080, 615));
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setFont(songtiFont(27.75, true));
    QPalette titlePalette = Label5->palette();
    titlePalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label5->setPalette(titlePalette);

    StopBits = makeFrame(m_client, "StopBits", QStringLiteral("通迅口"), twips(240, 840, 3810, 1095), false, smallFont);
    ComboPort = makeList(StopBits, "ComboPort", twips(120, 240, 975, 300), smallFont, {}, {});
    Combt = makeList(StopBits, "Combt", twips(1200, 240, 1215, 330), frameFont, baudEntries(),
                     QStringLiteral("不支持43000"));
    StopBit = makeList(StopBits, "StopBit", twips(2520, 240, 1215, 330), frameFont,
                       {QStringLiteral("1"), QStringLiteral("2")}, QStringLiteral("不支持1.5位"));
    Parity = makeList(StopBits, "Parity", twips(2520, 600, 1215, 330), frameFont,
                      {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")},
                      QStringLiteral("不支持43000"));
    cmdClosePort = makeButton(StopBits, "cmdClosePort", QStringLiteral("关闭"), twips(480, 600, 555, 345));
    cmdOpenPort = makeButton(StopBits, "cmdOpenPort", QStringLiteral("打开"), twips(1440, 585, 585, 345));

    Frame4 = makeFrame(m_client, "Frame4", QStringLiteral("通道选择"), twips(4200, 1080, 1575, 810), true, frameFont);
    Frame15 = makeFrame(m_client, "Frame15", QStringLiteral("地址"), twips(5880, 1080, 975, 810), false, frameFont);
    Slaveaddr = new QLineEdit(QStringLiteral("0"), Frame15);
    Slaveaddr->setObjectName(QStringLiteral("Slaveaddr"));
    Slaveaddr->setGeometry(twips(105, 315, 735, 375));
    Slaveaddr->setAlignment(Qt::AlignCenter);
    Slaveaddr->setToolTip(QStringLiteral("需要配置的设备的站地址"));

    Command38 = makeButton(m_client, "Command38", QStringLiteral("重启模块"), twips(6960, 1200, 1335, 615));
    Command83 = makeButton(m_client, "Command83", QStringLiteral("复位通信参数"), twips(8400, 1320, 1335, 495));
    Command38->setFont(smallFont);
    Command83->setFont(smallFont);

    Frame5 = makeFrame(m_client, "Frame5", QStringLiteral("站地址设置"), twips(240, 2160, 3135, 855), false, frameFont);
    Frame7 = makeFrame(m_client, "Frame7", QStringLiteral("波特率"), twips(240, 3120, 3135, 855), false, frameFont);
    Frame24 = makeFrame(m_client, "Frame24", QStringLiteral("停止位"), twips(240, 4080, 3135, 855), false, frameFont);
    Frame23 = makeFrame(m_client, "Frame23", QStringLiteral("校验"), twips(240, 5040, 3135, 885), false, frameFont);
    Frame1 = makeFrame(m_client, "Frame1", QStringLiteral("偏移值"), twips(240, 6000, 3135, 855), true, frameFont);
    Frame3 = makeFrame(m_client, "Frame3", QStringLiteral("物理量设置"), twips(240, 6960, 3135, 1335), true, frameFont);
    Frame19 = makeFrame(m_client, "Frame19", QStringLiteral("实时电压值(mV)"), twips(240, 8400, 3135, 810), true,
                        frameFont);
    Frame20 = makeFrame(m_client, "Frame20", QStringLiteral("实时温度"), twips(3600, 2160, 3375, 5655), false, frameFont);
    Frame12 = makeFrame(m_client, "Frame12", QStringLiteral("输入类型"), twips(3600, 7920, 3135, 855), true, frameFont);
    Frame9 = makeFrame(m_client, "Frame9", QStringLiteral("电阻值"), twips(7200, 2160, 3135, 810), true, frameFont);
    Frame8 = makeFrame(m_client, "Frame8", QStringLiteral("K值设置"), twips(7200, 3000, 3135, 855), true, frameFont);
    B_setmain = makeFrame(m_client, "B_setmain", QStringLiteral("B值设置"), twips(7200, 3960, 3135, 855), true, frameFont);
    Frame2 = makeFrame(m_client, "Frame2", QStringLiteral("通道使能"), twips(7200, 4920, 3135, 915), true, frameFont);
    Frame16 = makeFrame(m_client, "Frame16", QStringLiteral("设备温度"), twips(7200, 5880, 3135, 765), false, frameFont);
    Frame11 = makeFrame(m_client, "Frame11", QStringLiteral("ID"), twips(7200, 6720, 3135, 810), false, frameFont);
    Frame10 = makeFrame(m_client, "Frame10", QStringLiteral("错误输出值"), twips(7200, 7680, 3135, 810), true, frameFont);

    Command23 = makeButton(m_client, "Command23", QStringLiteral("CLR"), twips(9120, 9240, 825, 330));
    Command23->setFont(smallFont);
    txtMonitor = new MonitorBox(m_client);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setGeometry(twips(240, 9360, 10050, 1605));
    txtMonitor->setFont(smallFont);
    txtMonitor->setMonitorText(QStringLiteral("本软件不支持43000波特率\r\n"));
    // The button sits on the box's top edge, as drawn.
    Command23->raise();

    timerPCComm = new QTimer(this);
    timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(trm::kWindowReplyDelayMs);

    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
}

void frmMain::buildMenu()
{
    menuBar = new QMenuBar(this);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    // The platform's own menu font, not the window's large one.
    menuBar->setFont(QGuiApplication::font());
    QMenu* tools = menuBar->addMenu(QStringLiteral("工具"));
    tools->setObjectName(QStringLiteral("menuTools"));
    actionLiveView = tools->addAction(QStringLiteral("实时曲线"));
    actionLiveView->setObjectName(QStringLiteral("actionLiveView"));
    connect(actionLiveView, &QAction::triggered, this, &frmMain::showLiveView);
    actionBackupProfile = tools->addAction(QStringLiteral("备份配置…"));
    actionBackupProfile->setObjectName(QStringLiteral("actionBackupProfile"));
    connect(actionBackupProfile, &QAction::triggered, this, [this] { showProfileDialog(false); });
    actionRestoreProfile = tools->addAction(QStringLiteral("恢复配置…"));
    actionRestoreProfile->setObjectName(QStringLiteral("actionRestoreProfile"));
    connect(actionRestoreProfile, &QAction::triggered, this, [this] { showProfileDialog(true); });
    actionScanModules = tools->addAction(QStringLiteral("搜索模块"));
    actionScanModules->setObjectName(QStringLiteral("actionScanModules"));
    connect(actionScanModules, &QAction::triggered, this, &frmMain::showScanDialog);

    const int barHeight = menuBar->sizeHint().height();
    menuBar->setGeometry(0, 0, kWidth, barHeight);
    m_client->move(0, barHeight);
    setFixedSize(kWidth, kHeight + barHeight);
}

void frmMain::showLiveView()
{
    if (!oComm)
        return;
    if (!m_liveView)
        m_liveView = new LiveView(*m_portContext, this);
    m_liveView->show();
    m_liveView->raise();
    m_liveView->activateWindow();
}

void frmMain::showProfileDialog(bool restore)
{
    if (!oComm)
        return;
    if (!m_profileDialog)
        m_profileDialog = new ProfileDialog(*m_portContext, this);
    if (!m_profileDialog->running()
        && !m_profileDialog->start(restore ? ProfileDialog::Mode::Restore : ProfileDialog::Mode::Backup))
        return;
    m_profileDialog->show();
    m_profileDialog->raise();
}

void frmMain::showScanDialog()
{
    if (!oComm)
        return;
    if (!m_scanDialog)
        m_scanDialog = new ScanDialog(*m_portContext, this);
    m_scanDialog->show();
    m_scanDialog->raise();
    m_scanDialog->activateWindow();
}

int frmMain::storedValue(const char* key, int first, int last) const
{
    const auto store = openSettingsStore();
    store->beginGroup(kSettingsGroup);
    int value = 0;
    // Only an edit from outside leaves anything else there; it counts as missing.
    if (!readWholeNumber(store->value(QLatin1String(key)).toString(), &value) || value < first || value > last)
        return 0;
    return value;
}

void frmMain::Load()
{
    AllowMonitor = true;
    oComm = std::make_unique<cComm>(m_lib);
    oComm->InitObject(timerPCComm);
    m_engine = std::make_unique<trm::ModbusMaster>(*oComm);
    m_exchange = new trm::ModbusClient(*m_engine, this);
    trm::MasterOptions pace;
    pace.pace = trm::Pace::Window;
    m_exchange->setOptions(pace);
    m_exchange->setReplyTimer(Timer1);
    // The bytes as they went on the line: over a Modbus TCP gateway, its header included.
    connect(m_exchange, &trm::ModbusClient::frameOnLine, this, [this](const trm::LineFrame& frame) {
        if (AllowMonitor && frame.direction == trm::LineFrame::Sent)
            AddMonitorText(sentFrameLine(frame.bytes));
    });
    connect(m_engine.get(), &trm::ModbusMaster::frameOnLine, this, [this](const trm::LineFrame& frame) {
        if (AllowMonitor && frame.direction == trm::LineFrame::Discarded)
            AddMonitorText(discardedFrameLine(frame.bytes));
    });
    connect(m_engine.get(), &trm::ModbusMaster::notice, this, [this](const trm::LineNotice& notice) {
        if (AllowMonitor)
            AddMonitorText(notice.text(trm::Language::Chinese));
    });
    connect(m_exchange, &trm::ModbusClient::replyReceived, this, &frmMain::ParseReply);
    connect(oComm.get(), &cComm::OnPortLost, this, &frmMain::portLost);
    connect(oComm.get(), &cComm::OnOverflow, this, [this](qint64 dropped) {
        if (AllowMonitor)
            AddMonitorText(overflowLine(dropped));
    });

    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    SetButtonState();

    QVector<qint32> numbers;
    const int count = oComm->GetComPortList(numbers);
    if (count <= 0) {
        showMessage(this, QStringLiteral("未发现串口!"), QStringLiteral("警告"), MessageIcon::Information);
    } else {
        ComboPort->clear();
        for (int i = 0; i < count && i < numbers.size(); ++i) {
            const int number = numbers.at(i);
            QString entry = QStringLiteral("COM%1").arg(number);
            const QString label = m_ports.label(number);
            if (!label.isEmpty() && label != entry)
                entry += QStringLiteral(" (%1)").arg(label);
            ComboPort->addItem(entry, number);
        }
        // The list is narrow; its drop-down shows the device names in full.
        ComboPort->view()->setMinimumWidth(ComboPort->view()->sizeHintForColumn(0) + 8);
        // The remembered port by its number: when it is not plugged in, no other device takes its place.
        const int remembered = storedValue(kPortKey, kFirstPort, kLastPort);
        ComboPort->setCurrentIndex(remembered == 0 ? -1 : ComboPort->findData(remembered));
        const QString noUsablePort = noUsablePortText(m_ports, numbers, count);
        if (!noUsablePort.isEmpty())
            showMessage(this, noUsablePort, QStringLiteral("警告"), MessageIcon::Warning);
    }
    Combt->setCurrentIndex(storedValue(kBaudKey, 0, int(baudEntries().size()) - 1));
}

void frmMain::Unload()
{
    if (!oComm)
        return;
    Timer1->stop();
    // Everything that queues requests on oComm's engine goes before it, and the engine before oComm.
    delete m_liveView;
    m_liveView = nullptr;
    delete m_profileDialog;
    m_profileDialog = nullptr;
    delete m_scanDialog;
    m_scanDialog = nullptr;
    delete m_exchange;
    m_exchange = nullptr;
    m_engine.reset();
    oComm->CloseComm();
    oComm.reset();
}

void frmMain::closeEvent(QCloseEvent* event)
{
    Unload();
    event->accept();
}

void frmMain::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        emit firstShown();
    }
}

void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    if (!oComm || ComboPort->currentText().isEmpty())
        return;
    const int port = portNumberOfEntry(ComboPort->currentText());
    int rate = 0;
    const bool rateKnown = readWholeNumber(Combt->currentText(), &rate);
    int opened = -1;
    oComm->setLineOptions(m_ports.lineOptions(port));
    if (rateKnown)
        opened = oComm->OpenComm(port, rate, StopBit->currentIndex(), Parity->currentIndex());
    SetButtonState();

    const auto store = openSettingsStore();
    store->beginGroup(kSettingsGroup);
    store->setValue(QLatin1String(kPortKey), QString::number(port));
    store->setValue(QLatin1String(kBaudKey), QString::number(Combt->currentIndex()));
    store->sync();

    if (!rateKnown)
        showMessage(this, QStringLiteral("不支持该波特率!"));
    else if (opened == 1)
        showMessage(this, openFailureText(m_ports, port, oComm->lastOpenError()));
}

void frmMain::cmdClosePort_Click()
{
    if (m_exchange)
        m_exchange->abandon();
    if (oComm)
        oComm->CloseComm();
    if (m_engine)
        m_engine->abandonAll();
    SetButtonState();
    emit portClosed(QStringLiteral("串口已关闭"));
}

void frmMain::Command23_Click()
{
    txtMonitor->setMonitorText(QStringLiteral(" "));
}

void frmMain::AddMonitorText(const QString& text)
{
    txtMonitor->addText(text);
}

QString frmMain::monitorText() const
{
    return txtMonitor->monitorText();
}

void frmMain::SendCommand(const QString& text)
{
    QByteArray payload;
    try {
        payload = GetByteArrForHexString(text, QStringLiteral(" "));
    } catch (const HexConversionError&) {
        showMessage(this, QStringLiteral("命令格式错误!"));
        return;
    }
    SendCommand(trm::ModbusRequest::fromPayload(payload), CmdType);
}

void frmMain::SendCommand(const trm::ModbusRequest& request, qint32 code)
{
    if (!m_exchange)
        return;
    switch (m_exchange->send(request, code)) {
    case trm::ModbusClient::Outcome::Sent:
    case trm::ModbusClient::Outcome::Queued:
        break;
    case trm::ModbusClient::Outcome::PortClosed:
        showMessage(this, QStringLiteral("串口未打开!"));
        break;
    case trm::ModbusClient::Outcome::WriteFailed:
        // A lost port is reported by portLost; anything else shows as a missing reply.
        break;
    }
}

void frmMain::ParseReply(const trm::ExchangeResult& result)
{
    const trm::ModbusReply& reply = result.reply;
    // What the line carried, an echo or a Modbus TCP header included.
    const QByteArray& onLine = result.onLine.isEmpty() ? reply.bytes : result.onLine;
    switch (reply.kind) {
    case trm::ReplyKind::NoReply:
        if (AllowMonitor)
            AddMonitorText(noReplyLine());
        break;
    case trm::ReplyKind::CrcError:
    case trm::ReplyKind::TooShort:
        // Not decoded, but shown: a miswired or noisy line is seen in the monitor.
        if (AllowMonitor)
            AddMonitorText(badFrameLine(onLine));
        break;
    case trm::ReplyKind::EchoMismatch:
    case trm::ReplyKind::BadHeader:
        if (AllowMonitor)
            AddMonitorText(refusedFrameLine(trm::replyErrorText(reply), onLine));
        break;
    default: {
        const trm::DecodedReply decoded = m_frames->applyReply(result);
        if (!decoded.message.isEmpty())
            showMessage(this, decoded.message, {}, MessageIcon::NoIcon);
        if (AllowMonitor) {
            AddMonitorText(receivedFrameLine(onLine));
            if (!decoded.monitorLine.isEmpty())
                AddMonitorText(decoded.monitorLine);
        }
        break;
    }
    }
    emit replyHandled(result);
}

void frmMain::portLost()
{
    if (m_exchange)
        m_exchange->abandon();
    SetButtonState();
    // A serial port that goes away keeps its words; a remote line's connection has its own.
    const bool remote = m_engine && m_engine->transport() != LineTransport::Serial;
    emit portClosed(remote ? QStringLiteral("网络连接已断开") : QStringLiteral("串口已断开"));
    showMessage(this, remote ? QStringLiteral("网络连接已断开!") : QStringLiteral("串口已断开!"));
}
