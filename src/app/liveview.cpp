// SPDX-License-Identifier: GPL-3.0-or-later
#include "liveview.h"

#include "baudtable.h"
#include "ccomm.h"
#include "commands.h"
#include "frmmain.h"
#include "messagebox.h"
#include "readings.h"
#include "registermap.h"
#include "safefile.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSpinBox>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <cmath>

using namespace trm;

namespace {

// Ten colours that stay apart on a white plot.
const std::array<QColor, 10> kChannelColours = {
    QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),  QColor(214, 39, 40),  QColor(148, 103, 189),
    QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34), QColor(23, 190, 207),
};

QString degreesText(double value)
{
    return QString::number(value, 'f', 1);
}

} // namespace

LiveView::LiveView(frmMain& window)
    : QWidget(&window, Qt::Window), m_window(window), m_master(*window.engine())
{
    setObjectName(QStringLiteral("liveView"));
    setWindowTitle(QStringLiteral("实时曲线"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1000, 640);
    buildControls();
    m_pollTimer.setInterval(kDefaultIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &LiveView::poll);
    // The next poll is the retry: every fault of the line shows in the counts, none is hidden.
    MasterOptions options;
    options.retries = 0;
    m_master.setOptions(options);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshEveryMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LiveView::refreshPlot);
    connect(&m_master, &ModbusClient::finished, this, &LiveView::pollFinished);
    connect(&m_window, &frmMain::portClosed, this,
            [this](const QString& why) { stopPolling(why + QStringLiteral("，停止采集")); });
}

LiveView::~LiveView()
{
    m_pollTimer.stop();
    m_master.cancel();
    stopRecording();
}

void LiveView::buildControls()
{
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTitleText(QStringLiteral("时间"));
    m_valueAxis = new QValueAxis;
    m_valueAxis->setTitleText(QStringLiteral("温度"));
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    const QDateTime now = QDateTime::currentDateTime();
    m_timeAxis->setRange(now, now.addSecs(60));
    m_valueAxis->setRange(0, 100);
    // A sensor error is a gap in its channel's line, marked here at the last value before it.
    m_errorMarks = new QScatterSeries;
    m_errorMarks->setName(QStringLiteral("传感器错误"));
    m_errorMarks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    m_errorMarks->setMarkerSize(7);
    m_errorMarks->setColor(Qt::red);
    m_chart->addSeries(m_errorMarks);
    m_errorMarks->attachAxis(m_timeAxis);
    m_errorMarks->attachAxis(m_valueAxis);

    m_chartView = new QChartView(m_chart, this);
    m_chartView->setObjectName(QStringLiteral("plot"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setRubberBand(QChartView::RectangleRubberBand);
    auto userMovedAxis = [this] {
        if (!m_rescaling && m_following)
            setFollowing(false);
    };
    connect(m_timeAxis, &QDateTimeAxis::rangeChanged, this, userMovedAxis);
    connect(m_valueAxis, &QValueAxis::rangeChanged, this, userMovedAxis);

    auto* legend = new QVBoxLayout;
    legend->addWidget(new QLabel(QStringLiteral("通道")));
    for (int channel = 0; channel < kChannelCount; ++channel) {
        auto* box = new QCheckBox(QStringLiteral("CH%1").arg(channel + 1));
        box->setObjectName(QStringLiteral("showCH%1").arg(channel + 1));
        box->setChecked(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, kChannelColours.at(channel));
        box->setPalette(palette);
        connect(box, &QCheckBox::toggled, this, [this, channel](bool on) {
            for (const Segment& segment : m_channels[channel].segments)
                segment.series->setVisible(on);
            rescale();
        });
        m_channels[channel].shown = box;
        legend->addWidget(box);
    }
    legend->addStretch();

    m_summary = new QTableWidget(kChannelCount, 4, this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setHorizontalHeaderLabels({QStringLiteral("当前"), QStringLiteral("最小"), QStringLiteral("平均"),
                                          QStringLiteral("最大")});
    QStringList rows;
    for (int channel = 1; channel <= kChannelCount; ++channel)
        rows << QStringLiteral("CH%1").arg(channel);
    m_summary->setVerticalHeaderLabels(rows);
    m_summary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summary->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_summary->setMinimumWidth(260);
    for (int row = 0; row < kChannelCount; ++row) {
        for (int column = 0; column < 4; ++column)
            m_summary->setItem(row, column, new QTableWidgetItem);
    }
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("lineCounters"));
    m_counters->setWordWrap(true);

    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("interval"));
    m_interval->setRange(35, 3600000);
    m_interval->setSingleStep(100);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setValue(kDefaultIntervalMs);
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int ms) { m_pollTimer.setInterval(ms); });
    m_pause = new QPushButton(QStringLiteral("暂停"), this);
    m_pause->setObjectName(QStringLiteral("pause"));
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    m_follow = new QCheckBox(QStringLiteral("跟随最新"), this);
    m_follow->setObjectName(QStringLiteral("follow"));
    m_follow->setChecked(true);
    connect(m_follow, &QCheckBox::toggled, this, &LiveView::setFollowing);
    m_record = new QPushButton(QStringLiteral("记录到文件"), this);
    m_record->setObjectName(QStringLiteral("record"));
    connect(m_record, &QPushButton::clicked, this, [this] {
        if (recording())
            stopRecording();
        else
            chooseRecordingFile();
    });
    m_export = new QPushButton(QStringLiteral("导出图片"), this);
    m_export->setObjectName(QStringLiteral("exportPicture"));
    connect(m_export, &QPushButton::clicked, this, &LiveView::choosePictureFile);

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("间隔")));
    bar->addWidget(m_interval);
    bar->addWidget(m_pause);
    bar->addWidget(m_follow);
    bar->addStretch();
    bar->addWidget(m_record);
    bar->addWidget(m_export);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("status"));
    m_recordingLine = new QLabel(this);
    m_recordingLine->setObjectName(QStringLiteral("recordingLine"));
    auto* keepNote = new QLabel(QStringLiteral("曲线保留最近 24 小时的数据；记录文件保存全部数据。"), this);

    auto* side = new QVBoxLayout;
    side->addWidget(m_summary, 1);
    side->addWidget(m_counters);

    auto* middle = new QHBoxLayout;
    middle->addLayout(legend);
    middle->addWidget(m_chartView, 1);
    middle->addLayout(side);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(middle, 1);
    layout->addWidget(m_statusLine);
    layout->addWidget(m_recordingLine);
    layout->addWidget(keepNote);
    updateSummary();
}

int LiveView::smallestIntervalMs() const
{
    const ModbusRequest poll = ModbusRequest::readHolding(1, registerBlock(Block::Temperature).base, kChannelCount);
    return int(std::ceil(m_window.engine()->portFormat().wireMs(double(poll.frame.size() + poll.expectedReplySize()))));
}

void LiveView::setIntervalMs(int ms)
{
    m_interval->setValue(ms);
    m_pollTimer.setInterval(m_interval->value());
}

int LiveView::intervalMs() const
{
    return m_pollTimer.interval();
}

void LiveView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_paused)
        startPolling();
}

void LiveView::closeEvent(QCloseEvent* event)
{
    stopPolling(QStringLiteral("实时曲线已关闭"));
    stopRecording();
    QWidget::closeEvent(event);
}

void LiveView::setPaused(bool paused)
{
    m_paused = paused;
    m_pause->setText(paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    if (paused)
        stopPolling(QStringLiteral("已暂停"));
    else
        startPolling();
}

void LiveView::startPolling()
{
    if (!m_window.oComm || !m_window.oComm->PortOpen()) {
        setStatus(QStringLiteral("串口未打开：请在主窗口打开串口后按“继续”"));
        return;
    }
    m_interval->setMinimum(smallestIntervalMs());
    m_pollTimer.setInterval(m_interval->value());
    m_pollTimer.start();
    setStatus(QStringLiteral("采集中"));
    poll();
}

void LiveView::stopPolling(const QString& why)
{
    if (!m_pollTimer.isActive() && why.isEmpty())
        return;
    m_pollTimer.stop();
    m_master.cancel();
    if (!why.isEmpty())
        setStatus(why);
}

void LiveView::poll()
{
    // One request on the line: a poll still out (or waiting for its turn) is not doubled.
    if (m_master.busy())
        return;
    const StationReading station = readStation(m_window.Slaveaddr->text());
    if (!station.ok) {
        setStatus(QStringLiteral("地址无效：") + station.message);
        return;
    }
    if (!m_master.start({ModbusRequest::readHolding(station.station, registerBlock(Block::Temperature).base,
                                                    kChannelCount)}))
        stopPolling(QStringLiteral("串口未打开，停止采集"));
}

void LiveView::pollFinished(const QList<ExchangeResult>& results)
{
    if (results.isEmpty())
        return;
    const ModbusReply& reply = results.first().reply;
    const LiveSample& sample = addPoll(QDateTime::currentDateTime(), reply);
    if (reply.kind == ReplyKind::PortLost)
        stopPolling(QStringLiteral("串口已断开，停止采集"));
    else if (!reply.isAnswer() && m_pollTimer.isActive())
        setStatus(QStringLiteral("采集中；上次：") + replyErrorText(reply));
    else if (m_pollTimer.isActive())
        setStatus(QStringLiteral("采集中"));
    emit polled(sample);
}

const LiveSample& LiveView::addPoll(const QDateTime& at, const ModbusReply& reply)
{
    const LiveSample& sample = m_log.add(at, reply);
    // A poll that found the port gone measured nothing: as in trm4821-cli watch, the file ends with the
    // last poll that reached the line.
    if (reply.kind != ReplyKind::PortLost)
        record(sample, reply.registers());
    plot(sample);
    updateSummary();
    return sample;
}

void LiveView::plot(const LiveSample& sample)
{
    const qreal x = qreal(sample.at.toMSecsSinceEpoch());
    for (int channel = 0; channel < kChannelCount; ++channel) {
        ChannelPlot& line = m_channels[channel];
        if (sample.state[channel] != LiveSample::Value) {
            if (sample.state[channel] == LiveSample::SensorError) {
                const ChannelSummary& summary = m_log.channel(channel);
                m_errorPoints.append(QPointF(x, summary.count ? summary.last : 0));
            }
            line.broken = true;
            continue;
        }
        if (line.broken) {
            auto* series = new QLineSeries;
            series->setColor(kChannelColours.at(channel));
            series->setName(QStringLiteral("CH%1").arg(channel + 1));
            m_chart->addSeries(series);
            series->attachAxis(m_timeAxis);
            series->attachAxis(m_valueAxis);
            series->setVisible(line.shown->isChecked());
            line.segments.append(Segment{series, {}, true});
            line.broken = false;
        }
        line.segments.last().points.append(QPointF(x, sample.value[channel]));
        line.segments.last().dirty = true;
    }
    dropOldPoints();
    m_plotDirty = true;
    // Every change of a series redoes its whole geometry, and a day is 86,400 points a channel: the
    // plot takes the new points a few times a second at most, in one go.
    if (!m_refreshTimer.isActive()) {
        if (!m_lastRefresh.isValid() || m_lastRefresh.elapsed() >= kRefreshEveryMs)
            refreshPlot();
        else
            m_refreshTimer.start();
    }
}

void LiveView::refreshPlot()
{
    m_lastRefresh.start();
    if (m_plotDirty) {
        for (ChannelPlot& line : m_channels) {
            for (Segment& segment : line.segments) {
                if (segment.dirty)
                    segment.series->replace(segment.points);
                segment.dirty = false;
            }
        }
        m_errorMarks->replace(m_errorPoints);
        m_plotDirty = false;
    }
    rescale();
}

// The plot keeps what the log keeps: the points older than its history go, a batch at a time, since
// taking the oldest point off a day's series moves all the others.
void LiveView::dropOldPoints()
{
    if (m_log.dropped() - m_droppedFromPlot < kDropBatch || m_log.history().empty())
        return;
    m_droppedFromPlot = m_log.dropped();
    const qreal cutoff = qreal(m_log.history().front().at.toMSecsSinceEpoch());
    auto dropBefore = [cutoff](QList<QPointF>& points) {
        qsizetype old = 0;
        while (old < points.size() && points.at(old).x() < cutoff)
            ++old;
        points.remove(0, old);
        return old > 0;
    };
    dropBefore(m_errorPoints);
    for (ChannelPlot& line : m_channels) {
        for (Segment& segment : line.segments) {
            if (dropBefore(segment.points))
                segment.dirty = true;
        }
        while (line.segments.size() > 1 && line.segments.first().points.isEmpty()) {
            m_chart->removeSeries(line.segments.first().series);
            delete line.segments.takeFirst().series;
        }
    }
}

void LiveView::setFollowing(bool follow)
{
    m_following = follow;
    if (m_follow->isChecked() != follow)
        m_follow->setChecked(follow);
    if (follow)
        rescale();
}

void LiveView::rescale()
{
    if (!m_following || m_log.history().empty())
        return;
    double low = 0, high = 0;
    bool any = false;
    for (const LiveSample& sample : m_log.history()) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (sample.state[channel] != LiveSample::Value || !m_channels[channel].shown->isChecked())
                continue;
            low = any ? std::min(low, sample.value[channel]) : sample.value[channel];
            high = any ? std::max(high, sample.value[channel]) : sample.value[channel];
            any = true;
        }
    }
    const double pad = any ? std::max(0.5, (high - low) * 0.05) : 1;
    m_rescaling = true;
    const QDateTime first = m_log.history().front().at;
    const QDateTime last = m_log.history().back().at;
    m_timeAxis->setRange(first, first == last ? last.addSecs(1) : last);
    if (any)
        m_valueAxis->setRange(low - pad, high + pad);
    m_rescaling = false;
}

void LiveView::updateSummary()
{
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelSummary& s = m_log.channel(channel);
        const QString last = s.lastState == LiveSample::SensorError ? kErrorMarkerText
            : s.lastState == LiveSample::Value                       ? degreesText(s.last)
                                                                     : QString();
        m_summary->item(channel, 0)->setText(last);
        m_summary->item(channel, 1)->setText(s.count ? degreesText(s.min) : QString());
        m_summary->item(channel, 2)->setText(s.count ? QString::number(s.mean(), 'f', 2) : QString());
        m_summary->item(channel, 3)->setText(s.count ? degreesText(s.max) : QString());
    }
    const LineCounters& c = m_log.counters();
    m_counters->setText(QStringLiteral("轮询 %1  应答 %2  超时 %3  校验错误 %4  异常 %5")
                            .arg(c.polls).arg(c.answered).arg(c.timeouts).arg(c.crcErrors).arg(c.exceptions));
}

bool LiveView::startRecording(const QString& path)
{
    stopRecording();
    TemperatureLog::Start start = TemperatureLog::Start::Continue;
    if (QFileInfo(path).isFile() && QFileInfo(path).size() > 0) {
        const int answer = askQuestion(this, tr("文件已存在：%1\n追加到文件末尾，还是覆盖？").arg(path),
                                       {tr("追加"), tr("覆盖")});
        if (answer < 0)
            return false;
        if (answer == 1)
            start = TemperatureLog::Start::Replace;
    }
    const TemperatureLog::Opening opening = m_recording.open(path, start);
    if (opening.kind == TemperatureLog::Opening::NotALog) {
        showMessage(this, tr("%1 不是温度记录文件，不能追加；请另选文件").arg(path));
        return false;
    }
    if (!opening.ok()) {
        showMessage(this, tr("无法写入 %1：%2").arg(path, opening.message));
        return false;
    }
    m_record->setText(tr("停止记录"));
    m_recordingLine->setText(opening.cutBytes > 0
                                 ? tr("记录中：%1（文件末尾不完整的一行（%2 字节）已删去）").arg(path).arg(opening.cutBytes)
                                 : tr("记录中：%1").arg(path));
    return true;
}

void LiveView::stopRecording()
{
    if (!m_recording.isOpen())
        return;
    const QString path = m_recording.path();
    if (!m_recording.close()) {
        m_record->setText(tr("记录到文件"));
        m_recordingLine->setText(tr("记录因写入失败而停止：%1").arg(path));
        showMessage(this, tr("无法写入 %1：%2").arg(path, m_recording.errorString()), {}, MessageIcon::Warning);
        return;
    }
    m_record->setText(tr("记录到文件"));
    m_recordingLine->setText(tr("记录已停止：%1").arg(path));
}

void LiveView::record(const LiveSample& sample, const QList<quint16>& registers)
{
    if (!m_recording.isOpen() || m_recording.append(sample.at, registers))
        return;
    // The writer has cut the file back to its last whole row and closed it.
    const QString path = m_recording.path();
    m_record->setText(tr("记录到文件"));
    m_recordingLine->setText(tr("记录因写入失败而停止：%1").arg(path));
    showMessage(this, tr("无法写入 %1：%2\n记录已停止，已写入的数据保留。").arg(path, m_recording.errorString()),
                {}, MessageIcon::Warning);
}

bool LiveView::exportPicture(const QString& path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!m_chartView->grab().save(&buffer, "PNG")) {
        showMessage(this, tr("无法保存图片 %1").arg(path));
        return false;
    }
    // A picture saved over an older one replaces it only once it is whole on the disk.
    const FileResult written = replaceFile(path, png);
    if (written.ok())
        return true;
    showMessage(this, written.kind == FileResult::Refused ? tr("无法保存图片 %1：不是普通文件").arg(path)
                                                          : tr("无法保存图片 %1：%2").arg(path, written.message));
    return false;
}

void LiveView::chooseRecordingFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("记录到文件"), QString(),
                                                      QStringLiteral("CSV (*.csv)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        startRecording(path);
}

void LiveView::choosePictureFile()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出图片"), QString(),
                                                      QStringLiteral("PNG (*.png)"));
    if (!path.isEmpty())
        exportPicture(path);
}

void LiveView::setStatus(const QString& text)
{
    m_status = text;
    m_statusLine->setText(text);
}

QList<QLineSeries*> LiveView::channelSegments(int channel)
{
    refreshPlot();
    QList<QLineSeries*> series;
    for (const Segment& segment : m_channels.at(channel).segments)
        series << segment.series;
    return series;
}

QList<QPointF> LiveView::errorMarks()
{
    refreshPlot();
    return m_errorMarks->points();
}

QString LiveView::statusText() const
{
    return m_status;
}
