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
#include "windowlanguage.h"
#include "windowstyle.h"

#include <QActionGroup>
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

// What the rate list shows in place of 300 and 600: the window does not offer the two slowest rates,
// although the serial layer has codes for both.
const char* const kNotOffered = QT_TRANSLATE_NOOP("frmMain", "不支持");

// The module's rate list with kNotOffered in place of 300 and 600, untranslated.
const QStringList& baudEntries()
{
    // Built once, on first use. The two entries are replaced rather than removed, so every other
    // rate keeps its index in the list; the replacement text does not parse as a whole number, so
    // cmdOpenPort_Click and offeredRates treat those two entries as no rate.
    static const QStringList entries = [] {
        QStringList items = trm::moduleBaudRateItems();
        items[0] = items[1] = QString::fromUtf8(kNotOffered);
        return items;
    }();
    return entries;
}

// Settings group and keys for the remembered port and rate; the rate is stored as its list index,
// not as the rate itself.
const QString kSettingsGroup = QStringLiteral("Config");
const char* const kPortKey = "ComPort";
const char* const kBaudKey = "Baudrate";

bool readWholeNumber(const QString& text, int* value)
{
    // Anchored, optional sign, at most nine digits, so toInt cannot overflow an int: 999999999
    // fits. Empty text, spaces and "1.5" fail; "+12" gives 12.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]{1,9}$"));
    if (!wholeNumber.match(text).hasMatch())
        return false;
    *value = text.toInt();
    return true;
}

// Port number from an entry such as "COM12" or "COM17 (ttyUSB0)"; 0 when there is none.
int portNumberOfEntry(const QString& entry)
{
    // Only a leading COMn counts and the bracketed label after it is ignored: "COM17 (ttyUSB0)"
    // gives 17, "ttyUSB0" gives 0.
    static const QRegularExpression comNumber(QStringLiteral("^COM([0-9]{1,9})"));
    const QRegularExpressionMatch m = comNumber.match(entry);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// "COM17 (/dev/ttyUSB0)"; the path is left out where it says no more than the name (Windows).
QString portAndDevice(const PortTable& ports, int port)
{
    // Port 17 with path "/dev/ttyUSB0" and a label other than "COM17" gives "COM17
    // (/dev/ttyUSB0)"; with no path, just "COM17".
    QString name = QStringLiteral("COM%1").arg(port);
    const QString path = ports.devicePath(port);
    if (!path.isEmpty() && ports.label(port) != name)
        name += QStringLiteral(" (%1)").arg(path);
    return name;
}

// "无法打开串口 COM17 (/dev/ttyUSB0): 设备不存在"; in English the serial layer's sentence names the
// port itself: "COM17 (/dev/ttyUSB0) does not exist".
QString openFailureText(const PortTable& ports, int port, int error)
{
    const QString name = portAndDevice(ports, port);
    const QString path = ports.devicePath(port);
    // In English the serial layer builds the whole sentence around the name; otherwise its reason
    // is wrapped in the window's own sentence.
    if (trm::windowLanguage() == trm::Language::English)
        return sioResultText(error, path, trm::Language::English, name);
    return frmMain::tr("无法打开串口 %1: %2").arg(name, sioResultText(error, path));
}

// When this user may open none of the listed devices, every "打开" would fail alike; said once at
// start-up instead, with the fix. Empty while some listed port may be usable.
QString noUsablePortText(const PortTable& ports, const QVector<qint32>& numbers, int count)
{
    // Any listed port with no device path, or one this user may use, makes the answer empty: the
    // message is only for when every listed port is denied. The shorter of count and
    // numbers.size() bounds the loop.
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
    // No ports listed at all also gives no message.
    if (denied.isEmpty())
        return {};
    const QString text = frmMain::tr("当前用户没有权限使用列出的串口: %1").arg(denied.join(frmMain::tr("、")));
    // The fix is worked out for the first denied path only; when accessFixText gives nothing, only
    // the list of ports is shown.
    const QString fix = accessFixText(firstPath, trm::windowLanguage());
    return fix.isEmpty() ? text : frmMain::tr("%1。%2").arg(text, fix);
}

// The frames on the window itself, in twips. Blue marks the frames whose commands need a channel
// chosen first.
struct FrameRow {
    // Pointer to the frmMain member that receives the created box, so one table serves both
    // building and retitling.
    QGroupBox* frmMain::*frame;
    const char* name;
    // Left untranslated here; retranslateUi passes it through tr(), so the language can change
    // after the window is built.
    const char* caption;
    // Position and size in twips, converted by twips() when the box is made.
    QRect place;
    // True gives a blue title.
    bool blue;
    qreal pointSize;
};

const QList<FrameRow>& frameRows()
{
    // Built once. The StopBits entry is the port frame: the port, rate, stop-bit and parity lists
    // and the open and close buttons are placed in it.
    static const QList<FrameRow> rows = {
        {&frmMain::StopBits, "StopBits", QT_TRANSLATE_NOOP("frmMain", "通迅口"), {240, 840, 3810, 1095}, false, 9},
        {&frmMain::Frame4, "Frame4", QT_TRANSLATE_NOOP("frmMain", "通道选择"), {4200, 1080, 1575, 810}, true, 10.5},
        {&frmMain::Frame15, "Frame15", QT_TRANSLATE_NOOP("frmMain", "地址"), {5880, 1080, 975, 810}, false, 10.5},
        {&frmMain::Frame5, "Frame5", QT_TRANSLATE_NOOP("frmMain", "站地址设置"), {240, 2160, 3135, 855}, false, 10.5},
        {&frmMain::Frame7, "Frame7", QT_TRANSLATE_NOOP("frmMain", "波特率"), {240, 3120, 3135, 855}, false, 10.5},
        {&frmMain::Frame24, "Frame24", QT_TRANSLATE_NOOP("frmMain", "停止位"), {240, 4080, 3135, 855}, false, 10.5},
        {&frmMain::Frame23, "Frame23", QT_TRANSLATE_NOOP("frmMain", "校验"), {240, 5040, 3135, 885}, false, 10.5},
        {&frmMain::Frame1, "Frame1", QT_TRANSLATE_NOOP("frmMain", "偏移值"), {240, 6000, 3135, 855}, true, 10.5},
        {&frmMain::Frame3, "Frame3", QT_TRANSLATE_NOOP("frmMain", "物理量设置"), {240, 6960, 3135, 1335}, true, 10.5},
        {&frmMain::Frame19, "Frame19", QT_TRANSLATE_NOOP("frmMain", "实时电压值(mV)"), {240, 8400, 3135, 810}, true, 10.5},
        {&frmMain::Frame20, "Frame20", QT_TRANSLATE_NOOP("frmMain", "实时温度"), {3600, 2160, 3375, 5655}, false, 10.5},
        {&frmMain::Frame12, "Frame12", QT_TRANSLATE_NOOP("frmMain", "输入类型"), {3600, 7920, 3135, 855}, true, 10.5},
        {&frmMain::Frame9, "Frame9", QT_TRANSLATE_NOOP("frmMain", "电阻值"), {7200, 2160, 3135, 810}, true, 10.5},
        {&frmMain::Frame8, "Frame8", QT_TRANSLATE_NOOP("frmMain", "K值设置"), {7200, 3000, 3135, 855}, true, 10.5},
        {&frmMain::B_setmain, "B_setmain", QT_TRANSLATE_NOOP("frmMain", "B值设置"), {7200, 3960, 3135, 855}, true, 10.5},
        {&frmMain::Frame2, "Frame2", QT_TRANSLATE_NOOP("frmMain", "通道使能"), {7200, 4920, 3135, 915}, true, 10.5},
        {&frmMain::Frame16, "Frame16", QT_TRANSLATE_NOOP("frmMain", "设备温度"), {7200, 5880, 3135, 765}, false, 10.5},
        // The same in every language.
        {&frmMain::Frame11, "Frame11", "ID", {7200, 6720, 3135, 810}, false, 10.5},
        {&frmMain::Frame10, "Frame10", QT_TRANSLATE_NOOP("frmMain", "错误输出值"), {7200, 7680, 3135, 810}, true, 10.5},
    };
    return rows;
}

QGroupBox* makeFrame(QWidget* parent, const FrameRow& row)
{
    // Parented, so Qt deletes it with its parent.
    auto* frame = new QGroupBox(parent);
    frame->setObjectName(QLatin1String(row.name));
    frame->setGeometry(twips(row.place.x(), row.place.y(), row.place.width(), row.place.height()));
    frame->setFont(songtiFont(row.pointSize));
    // Every frame gets a title rule so that all of them are drawn alike.
    frame->setStyleSheet(row.blue ? QStringLiteral("QGroupBox::title { color: rgb(0,0,255); }")
                                  : QStringLiteral("QGroupBox::title { color: palette(window-text); }"));
    return frame;
}

QComboBox* makeList(QWidget* parent, const char* name, QRect place, const QFont& font, const QStringList& entries)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->setGeometry(place);
    list->setFont(font);
    // Not editable, so its text is always one of entries, or empty while nothing is chosen.
    list->setEditable(false);
    list->addItems(entries);
    return list;
}

QPushButton* makeButton(QWidget* parent, const char* name, QRect place)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(place);
    return button;
}

// The languages of the language menu, each named in its own words in either language.
struct LanguageRow {
    QAction* frmMain::*action;
    const char* name;
    // Shown as it is and never passed to tr(), so each language keeps its own name in either
    // language.
    QString caption;
    trm::Language language;
};

const QList<LanguageRow>& languageRows()
{
    static const QList<LanguageRow> rows = {
        {&frmMain::actionChinese, "actionChinese", QStringLiteral("中文"), trm::Language::Chinese}, // its own words
        {&frmMain::actionEnglish, "actionEnglish", QStringLiteral("English"), trm::Language::English},
    };
    return rows;
}

}

// The window's port as its dialogs see it.
class frmMain::WindowPort : public trm::PortContext {
public:
    // Parented to the window, so Qt deletes it with the window; the window's portClosed is
    // forwarded to PortContext's, so dialogs learn of every close.
    explicit WindowPort(frmMain& window) : PortContext(&window), m_window(window)
    {
        connect(&window, &frmMain::portClosed, this, &PortContext::portClosed);
    }

    // Null before Load and after Unload.
    trm::ModbusMaster* engine() const override { return m_window.m_engine.get(); }
    // A null oComm, after Unload, counts as closed.
    bool portOpen() const override { return m_window.oComm && m_window.oComm->PortOpen(); }
    QString stationText() const override { return m_window.Slaveaddr->text(); }
    // The number stored as the entry's data, not parsed from its text; 0 while nothing is chosen,
    // since an invalid QVariant converts to 0.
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

    // Rates read back from the list texts; the two kNotOffered entries do not parse and are left
    // out, in either language.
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

    // The port is changed only while closed, since the port list is disabled while open; rate,
    // stop bits, parity and station are set either way. A rate missing from the list leaves the
    // rate choice as it was.
    void useLine(const trm::ModuleLine& line) override
    {
        const trm::LineFormat& format = line.format;
        if (!portOpen() && m_window.ComboPort->findData(line.port) >= 0)
            m_window.ComboPort->setCurrentIndex(m_window.ComboPort->findData(line.port));
        m_window.Combt->setCurrentText(QString::number(format.baud));
        m_window.StopBit->setCurrentIndex(format.openStopBitChoice());
        m_window.Parity->setCurrentIndex(format.openParityChoice());
        m_window.Slaveaddr->setText(QString::number(line.station));
        // While open, line.port is not applied: the reopen uses the port already chosen. It
        // happens only when the engine's open format differs from the new one.
        if (portOpen() && engine()->portFormat() != format) {
            m_window.cmdClosePort_Click();
            m_window.cmdOpenPort_Click();
        }
    }

private:
    frmMain& m_window;
};

// buildControls and buildMenu must come before ModuleFrames and retranslateUi, which set texts on
// the controls they create; WindowPort is made before Load, whose first-start step calls useLine
// through it.
frmMain::frmMain(ISerialLib& lib, PortTable ports, std::optional<trm::ModuleLine> firstStart, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_lib(lib), m_ports(std::move(ports)), m_firstStart(std::move(firstStart))
{
    setObjectName(QStringLiteral("frmMain"));
    setFont(songtiFont(14.25));
    buildControls();
    buildMenu();
    m_frames = new ModuleFrames(*this);
    retranslateUi();
    // The menu bar's height follows its font, which its texts are drawn in.
    const int barHeight = menuBar->sizeHint().height();
    menuBar->setGeometry(0, 0, kWidth, barHeight);
    m_client->move(0, barHeight);
    // The client area keeps its fixed kHeight and the bar's height is added on top.
    setFixedSize(kWidth, kHeight + barHeight);
    // Centred on the primary screen's available area, when there is a screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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

    Label5 = new QLabel(m_client);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setGeometry(twips(240, 120, 10080, 615));
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setFont(songtiFont(27.75, true));
    QPalette titlePalette = Label5->palette();
    titlePalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label5->setPalette(titlePalette);

    // Fills each frame member through the table's member pointer; the lists and buttons below are
    // parented to these frames, so this must come first.
    for (const FrameRow& row : frameRows())
        this->*row.frame = makeFrame(m_client, row);

    // Starts empty; Load fills it with the detected ports.
    ComboPort = makeList(StopBits, "ComboPort", twips(120, 240, 975, 300), smallFont, {});
    Combt = makeList(StopBits, "Combt", twips(1200, 240, 1215, 330), frameFont, baudEntries());
    StopBit = makeList(StopBits, "StopBit", twips(2520, 240, 1215, 330), frameFont,
                       {QStringLiteral("1"), QStringLiteral("2")});
    Parity = makeList(StopBits, "Parity", twips(2520, 600, 1215, 330), frameFont,
                      {QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even")});
    cmdClosePort = makeButton(StopBits, "cmdClosePort", twips(480, 600, 555, 345));
    cmdOpenPort = makeButton(StopBits, "cmdOpenPort", twips(1440, 585, 585, 345));

    // The station address typed by the operator, 0 at first; dialogs read it as text through
    // stationText().
    Slaveaddr = new QLineEdit(QStringLiteral("0"), Frame15);
    Slaveaddr->setObjectName(QStringLiteral("Slaveaddr"));
    Slaveaddr->setGeometry(twips(105, 315, 735, 375));
    Slaveaddr->setAlignment(Qt::AlignCenter);

    // Their captions are their rows' in the command table.
    Command38 = makeButton(m_client, "Command38", twips(6960, 1200, 1335, 615));
    Command83 = makeButton(m_client, "Command83", twips(8400, 1320, 1335, 495));
    Command38->setFont(smallFont);
    Command83->setFont(smallFont);

    Command23 = makeButton(m_client, "Command23", twips(9120, 9240, 825, 330));
    Command23->setText(QStringLiteral("CLR"));
    Command23->setFont(smallFont);
    txtMonitor = new MonitorBox(m_client);
    txtMonitor->setObjectName(QStringLiteral("txtMonitor"));
    txtMonitor->setGeometry(twips(240, 9360, 10050, 1605));
    txtMonitor->setFont(smallFont);
    // The monitor's first line.
    txtMonitor->setMonitorText(tr("本软件不支持43000波特率") + QStringLiteral("\r\n"));
    // The button sits on the box's top edge, as drawn.
    Command23->raise();

    // timerPCComm is handed to cComm in Load; Timer1, with the window's reply delay, becomes the
    // exchange's reply timer.
    timerPCComm = new QTimer(this);
    timerPCComm->setObjectName(QStringLiteral("timerPCComm"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(trm::kWindowReplyDelayMs);

    // Only the port buttons and the clear button are connected here; the menu is connected in
    // buildMenu.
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
    // Menu titles and action texts are left empty here and set by retranslateUi.
    m_toolsMenu = menuBar->addMenu(QString());
    m_toolsMenu->setObjectName(QStringLiteral("menuTools"));
    actionLiveView = m_toolsMenu->addAction(QString());
    actionLiveView->setObjectName(QStringLiteral("actionLiveView"));
    connect(actionLiveView, &QAction::triggered, this, &frmMain::showLiveView);
    actionBackupProfile = m_toolsMenu->addAction(QString());
    actionBackupProfile->setObjectName(QStringLiteral("actionBackupProfile"));
    // Backup and restore open one shared dialog; the flag picks the mode it is started in.
    connect(actionBackupProfile, &QAction::triggered, this, [this] { showProfileDialog(false); });
    actionRestoreProfile = m_toolsMenu->addAction(QString());
    actionRestoreProfile->setObjectName(QStringLiteral("actionRestoreProfile"));
    connect(actionRestoreProfile, &QAction::triggered, this, [this] { showProfileDialog(true); });
    actionScanModules = m_toolsMenu->addAction(QString());
    actionScanModules->setObjectName(QStringLiteral("actionScanModules"));
    connect(actionScanModules, &QAction::triggered, this, &frmMain::showScanDialog);

    // In both languages at once, so that whoever cannot read the one on show still finds it.
    QMenu* languages = menuBar->addMenu(QStringLiteral("语言 / Language")); // never translated
    languages->setObjectName(QStringLiteral("menuLanguage"));
    // Exclusive group, so only one language shows checked; retranslateUi sets which one.
    auto* group = new QActionGroup(languages);
    for (const LanguageRow& row : languageRows()) {
        QAction* action = languages->addAction(row.caption);
        action->setObjectName(QLatin1String(row.name));
        action->setCheckable(true);
        group->addAction(action);
        // The row's language is captured by value, so the lambda does not depend on the row
        // outliving it.
        connect(action, &QAction::triggered, this, [this, language = row.language] { chooseLanguage(language); });
        // Stores the action in the frmMain member that the row names.
        this->*row.action = action;
    }

    m_helpMenu = menuBar->addMenu(QString());
    m_helpMenu->setObjectName(QStringLiteral("menuHelp"));
    actionAbout = m_helpMenu->addAction(QString());
    actionAbout->setObjectName(QStringLiteral("actionAbout"));
    // Lets platforms that keep an About entry in an application menu move it there.
    actionAbout->setMenuRole(QAction::AboutRole);
    connect(actionAbout, &QAction::triggered, this, &frmMain::showAbout);
}

// Every text of the window in the language in force; run at start and whenever it changes.
void frmMain::retranslateUi()
{
    setWindowTitle(tr("TRM4821-A 调试软件") + QStringLiteral(" HTTPS://WWW.QUENLARK.EXAMPLE V1.0"));
    Label5->setText(tr("TRM4821-A调试软件"));
    for (const FrameRow& row : frameRows())
        (this->*row.frame)->setTitle(tr(row.caption));
    // Each rate text is retranslated from the untranslated baudEntries, not from its current text,
    // so switching languages again still finds the source strings; a number with no translation
    // passes through tr() unchanged.
    for (int i = 0; i < Combt->count(); ++i)
        Combt->setItemText(i, tr(baudEntries().at(i).toUtf8().constData()));
    Combt->setToolTip(tr("不支持43000"));
    StopBit->setToolTip(tr("不支持1.5位"));
    Parity->setToolTip(tr("不支持43000"));
    cmdClosePort->setText(tr("关闭"));
    cmdOpenPort->setText(tr("打开"));
    Slaveaddr->setToolTip(tr("需要配置的设备的站地址"));

    m_toolsMenu->setTitle(tr("工具"));
    actionLiveView->setText(tr("实时曲线"));
    actionBackupProfile->setText(tr("备份配置…"));
    actionRestoreProfile->setText(tr("恢复配置…"));
    actionScanModules->setText(tr("搜索模块"));
    // Check marks follow windowLanguage(), so they are right whichever way the language changed.
    for (const LanguageRow& row : languageRows())
        (this->*row.action)->setChecked(row.language == trm::windowLanguage());
    m_helpMenu->setTitle(tr("帮助"));
    actionAbout->setText(tr("关于"));

    // m_frames must already exist; the constructor makes it before the first call.
    m_frames->retranslate();
}

void frmMain::changeEvent(QEvent* event)
{
    // Qt sends LanguageChange when the installed translators change; that is how a language switch
    // reaches these texts.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QWidget::changeEvent(event);
}

void frmMain::chooseLanguage(trm::Language language)
{
    // If some translation files fail to load, the monitor says so, but the choice is still stored,
    // so the next start uses it.
    if (!trm::setWindowLanguage(language))
        AddMonitorText(tr("无法载入全部翻译文件，部分文字保持原样"));
    trm::storeWindowLanguage(language);
}

QString frmMain::aboutText() const
{
    // The lines are joined by newlines; the empty QStrings give blank lines between the name and
    // version, the licence lines and the Qt version.
    const QString freedom = tr("本程序是自由软件：你可以按照 GNU 通用公共许可证第 3 版或（由你选择）任何更新的版本重新发布和修改它。");
    return QStringList{tr("TRM4821-A 调试软件"), tr("版本 %1").arg(QStringLiteral(TRM_VERSION)), QString(), freedom,
                       tr("本程序不提供任何担保。"), tr("许可证：%1").arg(QStringLiteral("GPL-3.0-or-later")), QString(),
                       tr("使用 Qt %1").arg(QString::fromLatin1(qVersion()))}
        .join(QLatin1Char('\n'));
}

void frmMain::showAbout()
{
    showMessage(this, aboutText(), tr("关于"), MessageIcon::Application);
}

void frmMain::showLiveView()
{
    // Does nothing once Unload has run and oComm is null. The view is made once and reused; later
    // calls only bring it forward.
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
    // A dialog already running is shown as it is, whatever mode was asked for; a new run starts
    // only when it is idle, and if start() refuses, nothing is shown.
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
    // Made once and reused, like the live view.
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
    // Builds cComm, then the engine on it, then the exchange on the engine; Unload tears them down
    // in the reverse order.
    oComm = std::make_unique<cComm>(m_lib);
    oComm->InitObject(timerPCComm);
    m_engine = std::make_unique<trm::ModbusMaster>(*oComm);
    m_exchange = new trm::ModbusClient(*m_engine, this);
    // The window's pace, with Timer1 as the reply timer, governs how the exchange waits for
    // replies.
    trm::MasterOptions pace;
    pace.pace = trm::Pace::Window;
    m_exchange->setOptions(pace);
    m_exchange->setReplyTimer(Timer1);
    // The bytes as they went on the line: over a Modbus TCP gateway, its header included.
    connect(m_exchange, &trm::ModbusClient::frameOnLine, this, [this](const trm::LineFrame& frame) {
        if (AllowMonitor && frame.direction == trm::LineFrame::Sent)
            AddMonitorText(sentFrameLine(frame.bytes));
    });
    // Discarded frames are reported by the engine, not the exchange, so both are connected;
    // AllowMonitor gates every monitor line.
    connect(m_engine.get(), &trm::ModbusMaster::frameOnLine, this, [this](const trm::LineFrame& frame) {
        if (AllowMonitor && frame.direction == trm::LineFrame::Discarded)
            AddMonitorText(discardedFrameLine(frame.bytes));
    });
    connect(m_engine.get(), &trm::ModbusMaster::notice, this, [this](const trm::LineNotice& notice) {
        if (AllowMonitor)
            AddMonitorText(notice.text(trm::windowLanguage()));
    });
    connect(m_exchange, &trm::ModbusClient::replyReceived, this, &frmMain::ParseReply);
    connect(oComm.get(), &cComm::OnPortLost, this, &frmMain::portLost);
    connect(oComm.get(), &cComm::OnOverflow, this, [this](qint64 dropped) {
        if (AllowMonitor)
            AddMonitorText(overflowLine(dropped));
    });

    // The first stop-bit and parity entries by default, and the buttons set for a closed port.
    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    SetButtonState();

    QVector<qint32> numbers;
    // count and numbers.size() can differ; the loop takes the shorter.
    const int count = oComm->GetComPortList(numbers);
    if (count <= 0) {
        // With no ports found, the list stays empty and the open button later reports that there
        // is no port.
        showMessage(this, tr("未发现串口!"), tr("警告"), MessageIcon::Information);
    } else {
        ComboPort->clear();
        for (int i = 0; i < count && i < numbers.size(); ++i) {
            const int number = numbers.at(i);
            QString entry = QStringLiteral("COM%1").arg(number);
            // Gives "COM17 (label)" when the table labels port 17 other than "COM17";
            // portNumberOfEntry reads the number back from this text.
            const QString label = m_ports.label(number);
            if (!label.isEmpty() && label != entry)
                entry += QStringLiteral(" (%1)").arg(label);
            ComboPort->addItem(entry, number);
        }
        // The list is narrow; its drop-down shows the device names in full.
        ComboPort->view()->setMinimumWidth(ComboPort->view()->sizeHintForColumn(0) + 8);
        // The remembered port by its number: when it is not plugged in, no other device takes its place.
        const int remembered = storedValue(kPortKey, kFirstPort, kLastPort);
        // findData gives -1 for a remembered port that is not listed, so nothing is chosen.
        ComboPort->setCurrentIndex(remembered == 0 ? -1 : ComboPort->findData(remembered));
        const QString noUsablePort = noUsablePortText(m_ports, numbers, count);
        if (!noUsablePort.isEmpty())
            showMessage(this, noUsablePort, tr("警告"), MessageIcon::Warning);
    }
    // A missing or out-of-range stored index gives 0, the first, not-offered entry.
    Combt->setCurrentIndex(storedValue(kBaudKey, 0, int(baudEntries().size()) - 1));

    // A first start where a module is known to answer takes its line, so that it answers at once.
    const auto store = openSettingsStore();
    store->beginGroup(kSettingsGroup);
    // cmdOpenPort_Click writes both keys together, so neither being present means the open button
    // was never pressed on this machine.
    const bool nothingStored = !store->contains(QLatin1String(kPortKey)) && !store->contains(QLatin1String(kBaudKey));
    // Applied only when the known module's port is among the listed ports.
    if (m_firstStart && nothingStored && ComboPort->findData(m_firstStart->port) >= 0)
        m_portContext->useLine(*m_firstStart);
}

void frmMain::Unload()
{
    // Guarded by oComm, so the second call, from the destructor after closeEvent, does nothing.
    if (!oComm)
        return;
    // Stopped first, so a reply timeout cannot fire into the objects deleted below.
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
    // firstShown is emitted on the first show only; m_shown keeps later shows quiet.
    if (!m_shown) {
        m_shown = true;
        emit firstShown();
    }
}

void frmMain::SetButtonState()
{
    // The port list and open button are enabled only while closed and the close button only while
    // open; a null oComm counts as closed.
    const bool open = oComm && oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    if (!oComm)
        return;
    // Empty text means no entry is chosen (index -1) or the list is empty; the count tells the two
    // apart.
    if (ComboPort->currentText().isEmpty()) {
        AddMonitorText(ComboPort->count() > 0 ? tr("请先选择串口") : tr("没有可用的串口"));
        return;
    }
    // 0 when the entry has no leading COMn.
    const int port = portNumberOfEntry(ComboPort->currentText());
    int rate = 0;
    // The kNotOffered entries fail here, so no open is tried and the monitor asks for a rate
    // instead.
    const bool rateKnown = readWholeNumber(Combt->currentText(), &rate);
    int opened = -1;
    // The port table's line options for this port are set before the open that uses them.
    oComm->setLineOptions(m_ports.lineOptions(port));
    if (rateKnown)
        opened = oComm->OpenComm(port, rate, StopBit->currentIndex(), Parity->currentIndex());
    SetButtonState();

    // Port and rate index are stored even when the open fails or no rate was chosen, so the next
    // start preselects them.
    const auto store = openSettingsStore();
    store->beginGroup(kSettingsGroup);
    store->setValue(QLatin1String(kPortKey), QString::number(port));
    store->setValue(QLatin1String(kBaudKey), QString::number(Combt->currentIndex()));
    store->sync();

    if (!rateKnown)
        AddMonitorText(tr("请先选择波特率"));
    else if (opened == 1)
        showMessage(this, openFailureText(m_ports, port, oComm->lastOpenError()));
}

void frmMain::cmdClosePort_Click()
{
    // The exchange under way is abandoned before the port closes, then the engine's queued
    // requests; each step is skipped when Unload has already removed its object.
    if (m_exchange)
        m_exchange->abandon();
    if (oComm)
        oComm->CloseComm();
    if (m_engine)
        m_engine->abandonAll();
    SetButtonState();
    // Reaches the dialogs through WindowPort, which forwards portClosed.
    emit portClosed(tr("串口已关闭"));
}

void frmMain::Command23_Click()
{
    // Clears the monitor by leaving a single space in it.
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
        // The text is hex bytes separated by spaces; on a conversion error a message is shown and
        // nothing is sent.
        payload = GetByteArrForHexString(text, QStringLiteral(" "));
    } catch (const HexConversionError&) {
        showMessage(this, tr("命令格式错误!"));
        return;
    }
    // Sent with CmdType as its code.
    SendCommand(trm::ModbusRequest::fromPayload(payload), CmdType);
}

void frmMain::SendCommand(const trm::ModbusRequest& request, qint32 code)
{
    if (!m_exchange)
        return;
    switch (m_exchange->send(request, code)) {
    case trm::ModbusClient::Outcome::Sent:
    // Nothing to do here: the reply comes later through replyReceived into ParseReply.
    case trm::ModbusClient::Outcome::Queued:
        break;
    case trm::ModbusClient::Outcome::PortClosed:
        showMessage(this, tr("串口未打开!"));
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
            AddMonitorText(refusedFrameLine(trm::replyErrorText(reply, trm::windowLanguage()), onLine));
        break;
    // Every other kind is decoded by the module frames: a non-empty message pops up, then the raw
    // frame and the decoded line go to the monitor.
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
    // Emitted for every reply kind, after the window has shown it.
    emit replyHandled(result);
}

void frmMain::portLost()
{
    // The exchange under way is abandoned and the buttons follow the port's new state.
    if (m_exchange)
        m_exchange->abandon();
    SetButtonState();
    // A serial port that goes away keeps its words; a remote line's connection has its own.
    const bool remote = m_engine && m_engine->transport() != LineTransport::Serial;
    emit portClosed(remote ? tr("网络连接已断开") : tr("串口已断开"));
    showMessage(this, remote ? tr("网络连接已断开!") : tr("串口已断开!"));
}
