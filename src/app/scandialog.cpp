// SPDX-License-Identifier: GPL-3.0-or-later
#include "scandialog.h"

#include "ccomm.h"
#include "portcontext.h"
#include "scanplan.h"
#include "sioresulttext.h"
#include "windowlanguage.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace trm;

namespace {

// As the port group's parity list names it: "None", "Odd", "Even".
QString parityEntry(const LineFormat& format)
{
    // parityName must not be empty, since index 0 is written. A name such as "even" becomes
    // "Even".
    QString name = format.parityName();
    name[0] = name.at(0).toUpper();
    return name;
}

} // namespace

ScanDialog::ScanDialog(PortContext& port, QWidget* parent) : QDialog(parent), m_port(port)
{
    setObjectName(QStringLiteral("scanDialog"));
    // Blocks the window it belongs to, but not other top-level windows.
    setWindowModality(Qt::WindowModal);
    resize(520, 400);

    portLabel = new QLabel(this);
    portLabel->setObjectName(QStringLiteral("portLabel"));
    portBox = new QComboBox(this);
    portBox->setObjectName(QStringLiteral("portBox"));
    // The label names the chosen port and Start depends on there being one, so both follow the
    // selection.
    connect(portBox, &QComboBox::currentIndexChanged, this, [this] {
        showPortLabel();
        updateButtons();
    });
    allFormats = new QCheckBox(this);
    allFormats->setObjectName(QStringLiteral("allFormats"));
    marginBox = new QSpinBox(this);
    marginBox->setObjectName(QStringLiteral("marginBox"));
    // At its lowest the box says the search sizes its waits itself.
    marginBox->setRange(-1, 1000);
    marginBox->setValue(-1);
    marginBox->setSuffix(QStringLiteral(" ms"));
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // A 0..1 range shows an empty bar until a scan sets its real range.
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));

    resultTable = new QTableWidget(0, 5, this);
    resultTable->setObjectName(QStringLiteral("resultTable"));
    resultTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    resultTable->setSelectionMode(QAbstractItemView::SingleSelection);
    resultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultTable->verticalHeader()->hide();
    resultTable->horizontalHeader()->setStretchLastSection(true);

    btnStart = new QPushButton(this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStop = new QPushButton(this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnUse = new QPushButton(this);
    btnUse->setObjectName(QStringLiteral("btnUse"));
    btnClose = new QPushButton(this);
    btnClose->setObjectName(QStringLiteral("btnClose"));

    auto* top = new QHBoxLayout;
    top->addWidget(portLabel);
    top->addWidget(portBox, 1);
    top->addWidget(marginBox);
    top->addWidget(allFormats);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnStart);
    buttons->addWidget(btnStop);
    buttons->addStretch(1);
    buttons->addWidget(btnUse);
    buttons->addWidget(btnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(progressBar);
    layout->addWidget(statusLabel);
    layout->addWidget(resultTable, 1);
    layout->addLayout(buttons);

    connect(btnStart, &QPushButton::clicked, this, &ScanDialog::startScan);
    connect(btnStop, &QPushButton::clicked, this, &ScanDialog::stopScan);
    connect(btnUse, &QPushButton::clicked, this, &ScanDialog::useSelected);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(resultTable, &QTableWidget::itemSelectionChanged, this, &ScanDialog::updateButtons);
    retranslate();
    updateButtons();
}

void ScanDialog::retranslate()
{
    setWindowTitle(tr("搜索模块"));
    allFormats->setText(tr("搜索全部格式"));
    allFormats->setToolTip(tr("找到模块后继续搜索其余的波特率和格式"));
    marginBox->setSpecialValueText(tr("余量 自动"));
    marginBox->setPrefix(tr("余量 "));
    marginBox->setToolTip(tr("每次询问在线路传输时间之外等待模块应答的时间; USB 转换器宜设 50 ms 以上"));
    resultTable->setHorizontalHeaderLabels({tr("波特率"), tr("校验"), tr("停止位"), tr("站地址"), QStringLiteral("ID")});
    btnStart->setText(tr("开始搜索"));
    btnStop->setText(tr("停止"));
    btnUse->setText(tr("使用"));
    btnClose->setText(tr("关闭"));
    showPortLabel();
    statusLabel->setText(m_status ? m_status() : QString());
}

void ScanDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void ScanDialog::showPortLabel()
{
    // An empty list gets its own text instead of a blank port name.
    portLabel->setText(portBox->count() > 0 ? tr("串口: %1").arg(portBox->currentText()) : tr("串口: (没有可用的串口)"));
}

void ScanDialog::setStatus(std::function<QString()> text)
{
    m_status = std::move(text);
    statusLabel->setText(m_status());
}

ScanDialog::~ScanDialog()
{
    // The scanner goes first, while the engine and port it works on still exist. releasePort then
    // closes the dialog's own port if it opened one.
    m_scanner.reset();
    releasePort();
}

void ScanDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The list is rebuilt at each showing, so ports the window lists now are offered here.
    fillPorts();
    updateButtons();
}

// The window's choice first; with the window's port closed, any other of its list can be searched.
void ScanDialog::fillPorts()
{
    // Signals are held while refilling, so clearing and adding don't run the index handler once
    // per item. showPortLabel runs once at the end instead.
    const QSignalBlocker quiet(portBox);
    portBox->clear();
    for (const PortContext::PortEntry& entry : m_port.ports())
        portBox->addItem(entry.name, entry.number);
    // findData gives -1 when the window's port is not in the list, including 0 for none. The first
    // entry is then taken.
    portBox->setCurrentIndex(portBox->findData(m_port.chosenPort()));
    if (portBox->currentIndex() < 0 && portBox->count() > 0)
        portBox->setCurrentIndex(0);
    showPortLabel();
}

void ScanDialog::closeEvent(QCloseEvent* event)
{
    stopScan();
    QDialog::closeEvent(event);
}

int ScanDialog::chosenPort() const
{
    // An open port is searched where it is.
    if (m_port.portOpen())
        return m_port.chosenPort();
    return portBox->currentData().toInt();
}

void ScanDialog::updateButtons()
{
    const bool running = scanning();
    // Start needs a port number above 0 and a window engine, even when the dialog will open its
    // own port.
    btnStart->setEnabled(!running && chosenPort() > 0 && m_port.engine());
    portBox->setEnabled(!running && !m_port.portOpen());
    btnStop->setEnabled(running);
    btnUse->setEnabled(!running && resultTable->currentRow() >= 0);
    allFormats->setEnabled(!running);
    marginBox->setEnabled(!running);
}

void ScanDialog::startScan()
{
    if (scanning() || !m_port.engine())
        return;
    const int port = chosenPort();
    if (port <= 0)
        return;
    m_finds.clear();
    resultTable->setRowCount(0);

    // The rates the port group can show, so that any find can be used.
    QList<int> rates;
    const QList<int> offered = m_port.offeredRates();
    // scanRates' order is kept, and only rates the port group offers are used, so any find can be
    // put into the port group.
    for (int rate : scanRates()) {
        if (offered.contains(rate))
            rates.append(rate);
    }
    ScanSettings settings;
    settings.formats = scanFormats(rates, scanCharacterFormats());
    settings.sweepStations = allScanStations();
    settings.all = allFormats->isChecked();
    if (marginBox->value() >= 0)
        settings.marginMs = marginBox->value();
    // With no rate in common there is no format, and nothing starts; the status stays as it was.
    if (settings.formats.isEmpty())
        return;
    settings.probe = identityProbe;

    ModbusMaster* engine = m_port.engine();
    if (!m_port.portOpen()) {
        m_ownComm = std::make_unique<cComm>(m_port.serialLib());
        const LineFormat& first = settings.formats.first();
        // The dialog's own port is opened at the first format of the list. On failure, the error
        // code is kept for the status text.
        if (m_ownComm->OpenComm(port, first.baud, first.openStopBitChoice(), first.openParityChoice()) != 0) {
            const int error = m_ownComm->lastOpenError();
            // The port and error are captured by value so the text can be rebuilt after a language
            // change. In English the serial layer's table gives the whole line; in Chinese its
            // text is wrapped in the dialog's own.
            setStatus([port, error] {
                const QString name = QStringLiteral("COM%1").arg(port);
                if (windowLanguage() == Language::English)
                    return sioResultText(error, QString(), Language::English, name);
                return tr("无法打开串口 %1: %2").arg(name, sioResultText(error));
            });
            releasePort();
            return;
        }
        m_ownEngine = std::make_unique<ModbusMaster>(*m_ownComm);
        engine = m_ownEngine.get();
    }
    // A remote line's serial side is set up on its gateway: only its stations can be asked.
    m_remote = engine->transport() != LineTransport::Serial;
    // Only the engine's own format stays, so only stations are swept, and moduleFound shows dashes
    // in the format columns.
    if (m_remote)
        settings.formats = {engine->portFormat()};
    m_scanner = std::make_unique<ModuleScanner>(*engine);
    connect(m_scanner.get(), &ModuleScanner::progress, this, &ScanDialog::scanProgress);
    connect(m_scanner.get(), &ModuleScanner::found, this, &ScanDialog::moduleFound);
    // The scanner and its master are still on the stack when they report the end.
    connect(m_scanner.get(), &ModuleScanner::finished, this, &ScanDialog::scanEnded, Qt::QueuedConnection);
    // One step per format to begin with. scanProgress then sets the range the scanner reports.
    progressBar->setRange(0, int(settings.formats.size()));
    progressBar->setValue(0);
    setStatus([] { return tr("正在搜索..."); });
    // A refused start drops the scanner and any port the dialog opened, so a later try starts
    // afresh.
    if (!m_scanner->start(settings)) {
        setStatus([] { return tr("串口正忙, 请稍后再试"); });
        m_scanner.reset();
        releasePort();
    }
    updateButtons();
}

void ScanDialog::stopScan()
{
    if (scanning())
        m_scanner->cancel();
}

void ScanDialog::scanProgress(int done, int total, const LineFormat& format, int station)
{
    progressBar->setRange(0, total);
    progressBar->setValue(done);
    // A remote line's format is not the dialog's to show, so only the station appears in the
    // status.
    if (m_remote) {
        setStatus([station] { return tr("正在搜索: 站地址 %1").arg(station); });
        return;
    }
    setStatus([format, station] {
        return tr("正在搜索: %1 %2, 站地址 %3").arg(format.baud).arg(format.characterText()).arg(station);
    });
}

void ScanDialog::moduleFound(const ScanFind& find)
{
    m_finds.append(find);
    // The probe's reply. Its first register is shown in the ID column, or "?" when the reply
    // carried none.
    const QList<quint16> identity = find.reply.registers();
    const int row = resultTable->rowCount();
    resultTable->insertRow(row);
    const QString unknown = QStringLiteral("-");
    const QStringList cells{m_remote ? unknown : QString::number(find.format.baud),
                            m_remote ? unknown : parityEntry(find.format),
                            m_remote ? unknown : find.format.stopBitsText(), QString::number(find.station),
                            identity.isEmpty() ? QStringLiteral("?") : QString::number(identity.first())};
    for (int column = 0; column < cells.size(); ++column)
        resultTable->setItem(row, column, new QTableWidgetItem(cells.at(column)));
    // The first find is selected so Use is ready once the scan ends; later finds leave the
    // selection where it is.
    if (resultTable->currentRow() < 0)
        resultTable->selectRow(0);
}

void ScanDialog::scanEnded(const ScanResult& result)
{
    m_scanner.reset();
    // Closes the dialog's own port, if any, as soon as the search is over, so the window can open
    // that port.
    releasePort();
    progressBar->setValue(progressBar->maximum());
    const qsizetype found = result.finds.size();
    // portLost is checked before cancelled, so a lost port is reported as such even after a stop.
    if (result.portLost)
        setStatus([] { return tr("串口已断开"); });
    else if (result.cancelled)
        setStatus([found] { return tr("已停止, 找到 %1 个模块").arg(found); });
    else if (found == 0)
        setStatus([] { return tr("未找到模块"); });
    else
        setStatus([found] { return tr("找到 %1 个模块").arg(found); });
    updateButtons();
    emit scanFinished(result);
}

void ScanDialog::releasePort()
{
    // The engine goes before the comm it was built on.
    m_ownEngine.reset();
    if (!m_ownComm)
        return;
    // Closed while this object still owns the port number: the window may open it next.
    m_ownComm->CloseComm();
    m_ownComm.reset();
}

void ScanDialog::useSelected()
{
    const int row = resultTable->currentRow();
    // row indexes m_finds, since moduleFound grows both together and startScan clears both
    // together.
    if (scanning() || row < 0 || row >= m_finds.size())
        return;
    const ScanFind& find = m_finds.at(row);
    // chosenPort gives the window's port when it is open, else the box's. useLine may reopen the
    // window's port at the found format.
    m_port.useLine({chosenPort(), find.format, find.station});
}
