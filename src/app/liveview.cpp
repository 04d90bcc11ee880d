// SPDX-License-Identifier: GPL-3.0-or-later
#include "liveview.h"

#include "baudtable.h"
#include "ccomm.h"
#include "columnreduction.h"
#include "commands.h"
#include "filedialog.h"
#include "portcontext.h"
#include "logreader.h"
#include "messagebox.h"
#include "plotaxes.h"
#include "readings.h"
#include "registermap.h"
#include "replydecoder.h"
#include "safefile.h"
#include "windowlanguage.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace trm;

namespace {

// Ten colours that stay apart on a white plot.
const std::array<QColor, 10> kChannelColours = {
    QColor(31, 119, 180), QColor(255, 127, 14), QColor(44, 160, 44),  QColor(214, 39, 40),  QColor(148, 103, 189),
    QColor(140, 86, 75),  QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34), QColor(23, 190, 207),
};

// Used before the plot has been laid out, when it has no size yet.
constexpr QSizeF kUnlaidPlot(800, 450);
// Room for a time label ("03-07 14:30") and for a value tick.
constexpr int kPixelsPerTimeTick = 100;
// Sets how many value ticks the plot gets: the plot height divided by this, clamped to 2..10. A
// 450-pixel plot gets 10 ticks, and a 60-pixel plot gets 1, which the clamp raises to 2.
constexpr int kPixelsPerValueTick = 45;

// Gives one decimal for a temperature in degrees, rounded: 23.46 becomes "23.5". The mean column
// uses two decimals instead.
QString degreesText(double value)
{
    return QString::number(value, 'f', 1);
}

// Shows epoch milliseconds in local time, to the second, for the summary's range line.
QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Columns of the summary table, in the same order as the header texts set in retranslate.
// SummaryColumns is their count and gives the table its width.
enum SummaryColumn { LastColumn, MinColumn, MeanColumn, MaxColumn, ValuesColumn, ErrorsColumn, SummaryColumns };

// The wheel zooms the time around the pointer, the middle button drags it, the arrow keys and +/-
// move and zoom it; each lands in the view as a new time range. The rubber band and the right
// button zoom as in any QChartView.
class PlotView : public QChartView {
public:
    using TimeMover = std::function<void(qreal from, qreal to)>;

    // With wheel focus, a click or a wheel turn gives the view the keyboard, so the arrow and +/-
    // keys then reach keyPressEvent.
    PlotView(QChart* chart, QWidget* parent, TimeMover moveTime) : QChartView(chart, parent), m_moveTime(std::move(moveTime))
    {
        setFocusPolicy(Qt::WheelFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint delta = event->angleDelta();
        // With no wheel movement, or no value-type horizontal axis, the event goes to QChartView
        // unchanged. QCategoryAxis derives from QValueAxis, so the time axis passes this cast.
        if (delta.isNull() || !timeAxis()) {
            QChartView::wheelEvent(event);
            return;
        }
        // A sideways wheel pans by a tenth of the range per notch of 120, with the sign turned
        // round. delta.x = 120 gives shift(-0.1), which shows earlier times.
        if (delta.y() == 0) {
            shift(-delta.x() / 120.0 / 10);
        } else {
            // The pointer's view position is mapped to chart coordinates, so the zoom anchors on
            // the time under the pointer. One notch forward (y = 120) gives 0.8, narrowing the
            // range to 80%. One notch back gives 1.25.
            const QPointF at = chart()->mapFromScene(mapToScene(event->position().toPoint()));
            zoom(std::pow(0.8, delta.y() / 120.0), at.x());
        }
        event->accept();
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // Only the middle button drags the time. Left-button rubber bands and right-button
        // zoom-out stay with QChartView.
        if (event->button() != Qt::MiddleButton) {
            QChartView::mousePressEvent(event);
            return;
        }
        m_dragging = true;
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!m_dragging) {
            QChartView::mouseMoveEvent(event);
            return;
        }
        // Each move pans by the pixels moved since the last move, not since the press, so the drag
        // stays incremental. Dragging right by 50 pixels on a 500-pixel plot gives shift(-0.1).
        const qreal moved = event->position().x() - m_dragFrom.x();
        m_dragFrom = event->position();
        if (chart()->plotArea().width() > 0)
            shift(-moved / chart()->plotArea().width());
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing any other button, even during a drag, is left to QChartView; only the middle
        // button ends the drag.
        if (!m_dragging || event->button() != Qt::MiddleButton) {
            QChartView::mouseReleaseEvent(event);
            return;
        }
        m_dragging = false;
        unsetCursor();
        event->accept();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // Keyboard zooms anchor on the middle of the plot. Left and Right pan by 10% of the range,
        // and + and - zoom by the same factors as one wheel notch.
        const qreal centre = chart()->plotArea().center().x();
        switch (event->key()) {
        case Qt::Key_Left: shift(-0.1); break;
        case Qt::Key_Right: shift(0.1); break;
        case Qt::Key_Plus: zoom(0.8, centre); break;
        case Qt::Key_Minus: zoom(1.25, centre); break;
        default: QChartView::keyPressEvent(event); return;
        }
        event->accept();
    }

private:
    // The first horizontal axis, or null when it is not a QValueAxis (or QCategoryAxis).
    QValueAxis* timeAxis() const { return qobject_cast<QValueAxis*>(chart()->axes(Qt::Horizontal).value(0)); }

    // By a share of the range on show.
    void shift(qreal share)
    {
        // The width of the range stays the same and both ends move by one amount. On a 60 000 ms
        // range, share 0.1 moves each end 6 000 ms later.
        const QValueAxis* axis = timeAxis();
        const qreal by = share * (axis->max() - axis->min());
        m_moveTime(axis->min() + by, axis->max() + by);
    }

    // Around the time at a plot x, which stays where it is.
    void zoom(qreal factor, qreal x)
    {
        // Worked example: a range of 0..1000 with the pointer a quarter of the way across gives
        // anchor 250. Factor 0.8 gives 50..850, which is 800 wide, and 250 is still a quarter of
        // the way in.
        const QValueAxis* axis = timeAxis();
        const QRectF area = chart()->plotArea();
        // Before the plot has a width, the pointer cannot be placed on a time, so no zoom happens.
        if (area.width() <= 0)
            return;
        // A pointer beyond either edge of the plot anchors on that edge's time.
        const qreal share = std::clamp((x - area.left()) / area.width(), 0.0, 1.0);
        const qreal anchor = axis->min() + share * (axis->max() - axis->min());
        m_moveTime(anchor - (anchor - axis->min()) * factor, anchor + (axis->max() - anchor) * factor);
    }

    // The view never sets the axis itself: every pan and zoom goes through this callback, which
    // the window turns into setVisibleRange.
    TimeMover m_moveTime;
    bool m_dragging = false;
    QPointF m_dragFrom;
};

} // namespace

LiveView::LiveView(PortContext& port, QWidget* parent)
    : QWidget(parent, Qt::Window), m_port(port), m_master(*port.engine())
{
    setObjectName(QStringLiteral("liveView"));
    // Closing only hides the window, so the history, counts and an open log survive until it is
    // shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1000, 640);
    buildControls();
    m_pollTimer.setInterval(kDefaultIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &LiveView::poll);
    // The next poll is the retry: every fault of the line shows in the counts, none is hidden.
    MasterOptions options;
    options.retries = 0;
    m_master.setOptions(options);
    // Single-shot: scheduleRefresh starts it with a delay worked out from the last refresh, so
    // several polls share one redraw.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &LiveView::refreshPlot);
    // With a zero interval, the axis changes made in one turn of the event loop (a rubber band
    // moves both axes) lead to a single redrawNow after they are done.
    m_redrawSoon.setSingleShot(true);
    m_redrawSoon.setInterval(0);
    connect(&m_redrawSoon, &QTimer::timeout, this, &LiveView::redrawNow);
    connect(&m_master, &ModbusClient::finished, this, &LiveView::pollFinished);
    // When the port closes, polling stops and the status line gives the reason received from the
    // port context.
    connect(&m_port, &PortContext::portClosed, this,
            [this](const QString& why) { stopPolling([why] { return tr("%1，停止采集").arg(why); }); });
    retranslate();
}

LiveView::~LiveView()
{
    // The timer is stopped before the cancel, so no new poll can start while the outstanding
    // exchange is dropped. stopRecording then closes any recording file.
    m_pollTimer.stop();
    m_master.cancel();
    stopRecording();
}

void LiveView::buildControls()
{
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // The time axis holds categories whose labels are laid by showTimeTicks. The value axis puts
    // its ticks on multiples of the interval that showValueTicks sets, counting from 0.
    m_timeAxis = new QCategoryAxis;
    // The ticks are round times laid by hand, each label on its own time.
    m_timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    m_valueAxis = new QValueAxis;
    m_valueAxis->setTickType(QValueAxis::TicksDynamic);
    m_valueAxis->setTickAnchor(0);
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
    // A sensor error is a gap in its channel's line, marked here at the value drawn before it.
    m_errorMarks = new QScatterSeries;
    m_errorMarks->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    m_errorMarks->setMarkerSize(7);
    m_errorMarks->setColor(Qt::red);
    // Marks a pixel apart overlap: a light border would leave slivers of each.
    m_errorMarks->setBorderColor(Qt::red);
    m_chart->addSeries(m_errorMarks);
    m_errorMarks->attachAxis(m_timeAxis);
    m_errorMarks->attachAxis(m_valueAxis);

    // Ranges from the view are widened to whole milliseconds, floor at the start and ceiling at
    // the end, so rounding never trims the range asked for.
    m_chartView = new PlotView(m_chart, this, [this](qreal from, qreal to) {
        setVisibleRange(qint64(std::floor(from)), qint64(std::ceil(to)));
    });
    m_chartView->setObjectName(QStringLiteral("plot"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setRubberBand(QChartView::RectangleRubberBand);
    // A range change either comes from redraw (m_rescaling is set) or from QChartView's own rubber
    // band and right-button zoom. Both record the view range. Only the latter stops following and
    // queues a redraw, through m_redrawSoon because redraw would move this axis again inside its
    // own signal.
    connect(m_timeAxis, &QValueAxis::rangeChanged, this, [this](qreal min, qreal max) {
        m_viewFrom = qint64(std::floor(min));
        m_viewTo = qint64(std::ceil(max));
        if (m_rescaling)
            return;
        if (m_following)
            setFollowing(false);
        m_redrawSoon.start();
    });
    // Ticks follow every change of the value range. A change made by the user marks the range as
    // set, so redraw stops fitting it to the data.
    connect(m_valueAxis, &QValueAxis::rangeChanged, this, [this](qreal min, qreal max) {
        showValueTicks(min, max);
        if (m_rescaling)
            return;
        m_valueRangeSet = true;
        if (m_following)
            setFollowing(false);
    });
    // The starting view is the next minute at 0..100 °C. It is set under m_rescaling so that it
    // does not count as a user zoom and does not turn following off.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_rescaling = true;
    m_timeAxis->setRange(qreal(now), qreal(now + 60'000));
    m_valueAxis->setRange(0, 100);
    m_rescaling = false;
    showTimeTicks();

    auto* legend = new QVBoxLayout;
    m_channelsLabel = new QLabel(this);
    legend->addWidget(m_channelsLabel);
    // Each channel has a checkbox coloured like its trace, a pool of line series created on
    // demand, and one dot series for lone values.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        ChannelPlot& plot = m_channels[channel];
        auto* box = new QCheckBox(QStringLiteral("CH%1").arg(channel + 1));
        box->setObjectName(QStringLiteral("showCH%1").arg(channel + 1));
        box->setChecked(true);
        QPalette palette = box->palette();
        palette.setColor(QPalette::WindowText, kChannelColours.at(channel));
        box->setPalette(palette);
        connect(box, &QCheckBox::toggled, this, [this, channel](bool on) {
            // redraw skips unchecked channels and would leave their old points on show, so a
            // channel switched off is emptied here. The redraw then refits the values without it.
            if (!on)
                showTrace(channel, ChannelTrace());
            redrawNow();
        });
        plot.shown = box;
        legend->addWidget(box);
        // A value between two gaps has no line to be on: it is drawn as a dot.
        plot.dots = new QScatterSeries;
        plot.dots->setMarkerSize(4);
        plot.dots->setColor(kChannelColours.at(channel));
        plot.dots->setBorderColor(kChannelColours.at(channel));
        m_chart->addSeries(plot.dots);
        plot.dots->attachAxis(m_timeAxis);
        plot.dots->attachAxis(m_valueAxis);
    }
    legend->addStretch();

    // Every cell gets an item at once, so updateSummary and retranslate can set texts without
    // checking for missing items.
    m_summary = new QTableWidget(kChannelCount, SummaryColumns, this);
    m_summary->setObjectName(QStringLiteral("summary"));
    for (int column = 0; column < SummaryColumns; ++column)
        m_summary->setHorizontalHeaderItem(column, new QTableWidgetItem);
    QStringList rows;
    for (int channel = 1; channel <= kChannelCount; ++channel)
        rows << QStringLiteral("CH%1").arg(channel);
    m_summary->setVerticalHeaderLabels(rows);
    m_summary->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_summary->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_summary->setMinimumWidth(380);
    for (int row = 0; row < kChannelCount; ++row) {
        for (int column = 0; column < SummaryColumns; ++column)
            m_summary->setItem(row, column, new QTableWidgetItem);
    }
    m_summaryRange = new QLabel(this);
    m_summaryRange->setObjectName(QStringLiteral("summaryRange"));
    m_summaryRange->setWordWrap(true);
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("lineCounters"));
    m_counters->setWordWrap(true);

    m_interval = new QSpinBox(this);
    m_interval->setObjectName(QStringLiteral("interval"));
    // 35 ms is only the floor before the first start: startPolling raises the minimum to the time
    // the exchange takes on the wire.
    m_interval->setRange(35, 3600000);
    m_interval->setSingleStep(100);
    m_interval->setSuffix(QStringLiteral(" ms"));
    m_interval->setValue(kDefaultIntervalMs);
    connect(m_interval, &QSpinBox::valueChanged, this, [this](int ms) { m_pollTimer.setInterval(ms); });
    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("pause"));
    connect(m_pause, &QPushButton::clicked, this, [this] { setPaused(!m_paused); });
    m_follow = new QCheckBox(this);
    m_follow->setObjectName(QStringLiteral("follow"));
    m_follow->setChecked(true);
    connect(m_follow, &QCheckBox::toggled, this, &LiveView::setFollowing);
    m_keep = new QComboBox(this);
    m_keep->setObjectName(QStringLiteral("keep"));
    // Its width follows its texts when the language changes, not only when first shown.
    m_keep->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Each item carries its keep time in milliseconds as data. Its text is set later by
    // retranslate, which names the items by index, so those texts must stay in the order of
    // kKeepChoicesMs. The second choice is the default.
    for (qint64 keepMs : kKeepChoicesMs)
        m_keep->addItem(QString(), keepMs);
    m_keep->setCurrentIndex(1);
    // The keep time trims the live history only. An opened log stays as it is, so it is not
    // redrawn.
    connect(m_keep, &QComboBox::currentIndexChanged, this, [this] {
        m_log.setKeepMs(m_keep->currentData().toLongLong());
        if (!showingLog())
            redrawNow();
    });
    m_openLog = new QPushButton(this);
    m_openLog->setObjectName(QStringLiteral("openLog"));
    connect(m_openLog, &QPushButton::clicked, this, &LiveView::chooseLogFile);
    m_backToLive = new QPushButton(this);
    m_backToLive->setObjectName(QStringLiteral("backToLive"));
    m_backToLive->hide();
    connect(m_backToLive, &QPushButton::clicked, this, &LiveView::showLive);
    m_record = new QPushButton(this);
    m_record->setObjectName(QStringLiteral("record"));
    // The one button both stops a recording and starts one, and retranslate gives it its text from
    // recording().
    connect(m_record, &QPushButton::clicked, this, [this] {
        if (recording())
            stopRecording();
        else
            chooseRecordingFile();
    });
    m_export = new QPushButton(this);
    m_export->setObjectName(QStringLiteral("exportPicture"));
    connect(m_export, &QPushButton::clicked, this, &LiveView::choosePictureFile);

    auto* bar = new QHBoxLayout;
    m_intervalLabel = new QLabel(this);
    bar->addWidget(m_intervalLabel);
    bar->addWidget(m_interval);
    bar->addWidget(m_pause);
    bar->addWidget(m_follow);
    m_keepLabel = new QLabel(this);
    bar->addWidget(m_keepLabel);
    bar->addWidget(m_keep);
    bar->addStretch();
    bar->addWidget(m_openLog);
    bar->addWidget(m_backToLive);
    bar->addWidget(m_record);
    bar->addWidget(m_export);

    m_sourceLine = new QLabel(this);
    m_sourceLine->setObjectName(QStringLiteral("sourceLine"));
    m_sourceLine->hide();
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("status"));
    m_recordingLine = new QLabel(this);
    m_recordingLine->setObjectName(QStringLiteral("recordingLine"));

    auto* side = new QVBoxLayout;
    side->addWidget(m_summaryRange);
    side->addWidget(m_summary, 1);
    side->addWidget(m_counters);

    auto* middle = new QHBoxLayout;
    middle->addLayout(legend);
    middle->addWidget(m_chartView, 1);
    middle->addLayout(side);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_sourceLine);
    layout->addLayout(middle, 1);
    layout->addWidget(m_statusLine);
    layout->addWidget(m_recordingLine);
}

void LiveView::retranslate()
{
    // Retranslation runs on each language change. The status, recording and source lines are
    // rebuilt from their stored text functions, so the message on show comes back in the new
    // language.
    setWindowTitle(tr("实时曲线"));
    m_timeAxis->setTitleText(tr("时间"));
    m_valueAxis->setTitleText(tr("温度 (°C)"));
    m_errorMarks->setName(tr("传感器错误"));
    m_channelsLabel->setText(tr("通道"));
    const QStringList headers{tr("最后"), tr("最小"), tr("平均"), tr("最大"), tr("点数"), tr("错误")};
    for (int column = 0; column < SummaryColumns; ++column)
        m_summary->horizontalHeaderItem(column)->setText(headers.at(column));
    m_summary->horizontalHeaderItem(ValuesColumn)->setToolTip(tr("有温度值的轮询"));
    m_summary->horizontalHeaderItem(ErrorsColumn)->setToolTip(tr("传感器错误"));
    m_intervalLabel->setText(tr("间隔"));
    m_pause->setText(m_paused ? tr("继续") : tr("暂停"));
    m_follow->setText(tr("跟随最新"));
    m_keepLabel->setText(tr("保留"));
    const QStringList keepTexts{tr("1 小时"), tr("24 小时"), tr("7 天")};
    for (int i = 0; i < keepTexts.size(); ++i)
        m_keep->setItemText(i, keepTexts.at(i));
    m_keep->setToolTip(tr("曲线保留的时长；记录文件保存全部数据。"));
    m_openLog->setText(tr("打开记录…"));
    m_backToLive->setText(tr("返回实时"));
    m_record->setText(recording() ? tr("停止记录") : tr("记录到文件"));
    m_export->setText(tr("导出图片"));
    m_statusLine->setText(m_statusText ? m_statusText() : QString());
    m_recordingLine->setText(m_recordingText ? m_recordingText() : QString());
    m_sourceLine->setText(m_sourceText ? m_sourceText() : QString());
    updateSummary();
    updateCounters();
}

void LiveView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

int LiveView::smallestIntervalMs() const
{
    // The shortest interval is the wire time of one temperature read: its request frame plus the
    // reply it expects, at the engine's present port format, rounded up to whole milliseconds.
    // Station 1 is used because the station does not change the frame size.
    const ModbusRequest poll = ModbusRequest::readHolding(1, registerBlock(Block::Temperature).base, kChannelCount);
    return int(std::ceil(m_port.engine()->portFormat().wireMs(double(poll.frame.size() + poll.expectedReplySize()))));
}

void LiveView::setIntervalMs(int ms)
{
    // The value goes through the spin box, so it is clamped to the spin box's range, and the timer
    // then takes the clamped value.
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
    // Each time the window is shown, polling starts again unless the user has paused it.
    if (!m_paused)
        startPolling();
}

void LiveView::closeEvent(QCloseEvent* event)
{
    // Closing stops polling with a reason on the status line and ends any recording.
    stopPolling([] { return tr("实时曲线已关闭"); });
    stopRecording();
    QWidget::closeEvent(event);
}

void LiveView::setPaused(bool paused)
{
    m_paused = paused;
    // The button names the action it will take: "继续" (continue) while paused, "暂停" (pause) while
    // polling.
    m_pause->setText(paused ? tr("继续") : tr("暂停"));
    if (paused)
        stopPolling([] { return tr("已暂停"); });
    else
        startPolling();
}

void LiveView::startPolling()
{
    // With the port closed, the timer is not started. The status line asks the user to open the
    // port and press "继续" (continue), which calls this method again.
    if (!m_port.portOpen()) {
        setStatus([] { return tr("串口未打开：请在主窗口打开串口后按“继续”"); });
        return;
    }
    // The minimum is worked out again on each start because the port format may have changed.
    // Raising it makes the spin box raise its own value too, before the timer takes that value.
    m_interval->setMinimum(smallestIntervalMs());
    m_pollTimer.setInterval(m_interval->value());
    m_pollTimer.start();
    setStatus([] { return tr("采集中"); });
    // The first poll goes out at once instead of one interval later.
    poll();
}

void LiveView::stopPolling(std::function<QString()> why)
{
    // With nothing running and no reason, the call does nothing. With a reason, the status line
    // always changes, even when polling had already stopped.
    if (!m_pollTimer.isActive() && !why)
        return;
    m_pollTimer.stop();
    m_master.cancel();
    if (why)
        setStatus(std::move(why));
}

void LiveView::poll()
{
    // One request on the line: a poll still out (or waiting for its turn) is not doubled.
    if (m_master.busy())
        return;
    // The station is read from the main window's address text on each poll, so a new address
    // applies from the next poll. A bad address leaves the timer running, so the next tick tries
    // again.
    const StationReading station = readStation(m_port.stationText());
    if (!station.ok) {
        setStatus([message = station.message] { return tr("地址无效：%1").arg(message); });
        return;
    }
    // The read asks for one holding register per channel, starting at the temperature block's
    // base. If the engine refuses to start, the port is taken as closed and polling stops.
    if (!m_master.start({ModbusRequest::readHolding(station.station, registerBlock(Block::Temperature).base,
                                                    kChannelCount)}))
        stopPolling([] { return tr("串口未打开，停止采集"); });
}

void LiveView::pollFinished(const QList<ExchangeResult>& results)
{
    // Each poll starts exactly one request, so only the first result is used. An empty list adds
    // nothing.
    if (results.isEmpty())
        return;
    const ModbusReply& reply = results.first().reply;
    // A sample is timestamped when its reply is handled, not when its request went out.
    const LiveSample& sample = addPoll(QDateTime::currentDateTime(), reply);
    // A lost port stops polling. Otherwise the status line changes only while the timer runs, so a
    // reply arriving after a pause does not overwrite the paused message.
    if (reply.kind == ReplyKind::PortLost)
        stopPolling([] { return tr("串口已断开，停止采集"); });
    else if (!reply.isAnswer() && m_pollTimer.isActive())
        setStatus([reply] { return tr("采集中；上次：%1").arg(replyErrorText(reply, windowLanguage())); });
    else if (m_pollTimer.isActive())
        setStatus([] { return tr("采集中"); });
    // The signal is emitted for every handled poll, including timeouts and errors.
    emit polled(sample);
}

LiveSample LiveView::addPoll(const QDateTime& at, const ModbusReply& reply)
{
    const LiveSample sample = m_log.add(at, reply);
    // A poll that found the port gone measured nothing: as in trm4821-cli watch, the file ends with the
    // last poll that reached the line.
    if (reply.kind != ReplyKind::PortLost)
        record(sample, reply.registers());
    scheduleRefresh();
    return sample;
}

// A redraw costs the same for one new poll as for a hundred: the plot takes them a few times a
// second at most, in one go, once the poll that brought them has been handled.
void LiveView::scheduleRefresh()
{
    if (m_refreshTimer.isActive())
        return;
    // With no refresh yet, the delay is 0. Otherwise the refresh waits out the rest of the period:
    // with a period of R ms and 100 ms since the last refresh, it fires R - 100 ms from now, or at
    // once if a whole period has passed.
    const qint64 since = m_lastRefresh.isValid() ? m_lastRefresh.elapsed() : kRefreshEveryMs;
    m_refreshTimer.start(int(std::max<qint64>(0, kRefreshEveryMs - since)));
}

void LiveView::refreshPlot()
{
    m_lastRefresh.start();
    // An open log does not change with the polls; only the line's counts do.
    if (!showingLog())
        redrawNow();
    updateCounters();
}

void LiveView::redrawNow()
{
    // A pending queued redraw is cancelled because this redraw already covers it.
    m_redrawSoon.stop();
    qint64 from = m_viewFrom, to = m_viewTo;
    const SampleStore& samples = shownSamples();
    // The whole history, or the whole log, up to its newest poll.
    if (m_following && !samples.empty()) {
        from = samples.timeAt(showingLog() ? samples.firstIndex() : m_log.historyBegin());
        to = std::max(samples.timeAt(samples.endIndex() - 1), from + 1000);
    }
    redraw(from, to);
    updateSummary();
}

const SampleStore& LiveView::shownSamples() const
{
    return m_openedLog ? *m_openedLog : m_log.samples();
}

void LiveView::setVisibleRange(qint64 fromMs, qint64 toMs)
{
    // Any range the user sets ends following. The range is at least 1 ms wide, so the time axis
    // never has an empty span.
    setFollowing(false);
    redraw(fromMs, std::max(toMs, fromMs + 1));
    updateSummary();
}

// Qt Charts lays out every point of every series again whenever an axis moves. The traces are
// worked out first; where the axes move, the series are emptied before and filled after, so that
// each point is laid out once.
void LiveView::redraw(qint64 fromMs, qint64 toMs)
{
    const SampleStore& samples = shownSamples();
    QSizeF area = m_chart->plotArea().size();
    // Before layout, or in a very small plot, the fixed 800×450 size stands in, so the column
    // width and tick counts stay sensible.
    if (area.width() < 10 || area.height() < 10)
        area = kUnlaidPlot;
    // The view is split into time columns sized from the range and the plot width. traceChannel
    // reduces each channel's samples over those columns.
    const qint64 columnMs = columnWidthMs(toMs - fromMs, int(area.width()));
    const QList<qint64> bounds = columnBounds(samples, fromMs, toMs, columnMs);
    std::array<ChannelTrace, kChannelCount> traces;
    double low = 0, high = 0;
    bool any = false;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (!m_channels[channel].shown->isChecked())
            continue;
        traces[channel] = traceChannel(samples, channel, bounds, columnMs);
        for (const QList<QPointF>& piece : traces[channel].pieces) {
            for (const QPointF& p : piece) {
                // Points outside the time range on show do not affect the fitted value range. The
                // first point inside seeds both low and high.
                if (p.x() < qreal(fromMs) || p.x() > qreal(toMs))
                    continue;
                low = any ? std::min(low, p.y()) : p.y();
                high = any ? std::max(high, p.y()) : p.y();
                any = true;
            }
        }
    }
    // Without a fit, because the user set the value range or no value lies in view, the value axis
    // keeps its present range.
    double valueLow = m_valueAxis->min(), valueHigh = m_valueAxis->max();
    // The values fit the plot until the user sets their range (a rubber band).
    if ((m_following || !m_valueRangeSet) && any) {
        const ValueScale scale = niceValueScale(low, high, std::clamp(int(area.height()) / kPixelsPerValueTick, 2, 10));
        valueLow = scale.low;
        valueHigh = scale.high;
    }
    // The axes are moved only when a bound actually changes. The series are emptied first, so Qt
    // Charts does not lay out old points against the new axes.
    if (qreal(fromMs) != m_timeAxis->min() || qreal(toMs) != m_timeAxis->max() || valueLow != m_valueAxis->min()
        || valueHigh != m_valueAxis->max()) {
        for (int channel = 0; channel < kChannelCount; ++channel)
            showTrace(channel, ChannelTrace());
        m_errorMarks->clear();
        // While m_rescaling is set, the rangeChanged handlers still record m_viewFrom and m_viewTo
        // and update the value ticks, but they do not treat the move as the user's.
        m_rescaling = true;
        m_timeAxis->setRange(qreal(fromMs), qreal(toMs));
        m_valueAxis->setRange(valueLow, valueHigh);
        m_rescaling = false;
    }
    // The grid gives milliseconds and degrees per pixel: 60 000 ms over a 600-pixel plot is 100 ms
    // per pixel. dropPointsOnOnePixel uses it to thin out points that would land on the same
    // pixel.
    const PixelGrid grid{double(fromMs), double(toMs - fromMs) / area.width(), valueLow,
                         (valueHigh - valueLow) / area.height()};
    QList<QPointF> marks;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (!m_channels[channel].shown->isChecked())
            continue;
        dropPointsOnOnePixel(traces[channel], grid);
        showTrace(channel, traces[channel]);
        marks += traces[channel].errorMarks;
    }
    m_errorMarks->replace(marks);
    // Time ticks come last, after the time axis's rangeChanged has updated m_viewFrom and
    // m_viewTo.
    showTimeTicks();
}

// Each piece of two or more points, a run between gaps, gets its own line series, taken from the
// channel's pool and grown only when the pool is short. Series are never deleted. Series that were
// used last time but not now are emptied and hidden: with 3 pieces before and 1 now, series 2 and
// 3 are cleared, and used becomes 1.
void LiveView::showTrace(int channel, const ChannelTrace& trace)
{
    ChannelPlot& plot = m_channels[channel];
    QList<QPointF> dots;
    int used = 0;
    for (const QList<QPointF>& piece : trace.pieces) {
        if (piece.size() == 1) {
            dots.append(piece.first());
            continue;
        }
        if (used == plot.lines.size()) {
            auto* line = new QLineSeries;
            line->setColor(kChannelColours.at(channel));
            line->setName(QStringLiteral("CH%1").arg(channel + 1));
            m_chart->addSeries(line);
            line->attachAxis(m_timeAxis);
            line->attachAxis(m_valueAxis);
            plot.lines.append(line);
        }
        QLineSeries* line = plot.lines.at(used++);
        line->replace(piece);
        line->setVisible(true);
    }
    for (int i = used; i < plot.used; ++i) {
        plot.lines.at(i)->clear();
        plot.lines.at(i)->setVisible(false);
    }
    plot.used = used;
    plot.dots->replace(dots);
}

void LiveView::showTimeTicks()
{
    QSizeF area = m_chart->plotArea().size();
    if (area.width() < 10)
        area = kUnlaidPlot;
    // One label per 100 pixels, and at least two: an 800-pixel plot asks for 8.
    const QList<TimeTick> ticks = timeTicks(m_viewFrom, m_viewTo, std::max(2, int(area.width()) / kPixelsPerTimeTick));
    const QStringList labels = m_timeAxis->categoriesLabels();
    // If the labels and their positions are already the same, the axis is left alone, so redraws
    // that do not move the view do not rebuild its categories.
    bool same = labels.size() == ticks.size();
    for (qsizetype i = 0; same && i < ticks.size(); ++i)
        same = labels.at(i) == ticks.at(i).label && m_timeAxis->endValue(labels.at(i)) == qreal(ticks.at(i).atMs);
    if (same)
        return;
    for (const QString& label : labels)
        m_timeAxis->remove(label);
    // The start value is 1 ms before the first tick or the view start, whichever is earlier, so
    // the first category ends on its tick and its label sits on that time.
    m_timeAxis->setStartValue(qreal(std::min(m_viewFrom, ticks.isEmpty() ? m_viewFrom : ticks.first().atMs) - 1));
    for (const TimeTick& tick : ticks)
        m_timeAxis->append(tick.label, qreal(tick.atMs));
}

void LiveView::showValueTicks(double low, double high)
{
    QSizeF area = m_chart->plotArea().size();
    if (area.height() < 10)
        area = kUnlaidPlot;
    // The step comes from the span and the tick count allowed by the height, and the number of
    // decimals shown follows the step.
    const double step = niceStep(high - low, std::clamp(int(area.height()) / kPixelsPerValueTick, 2, 10));
    m_valueAxis->setTickInterval(step);
    m_valueAxis->setLabelFormat(QStringLiteral("%.%1f").arg(stepDecimals(step)));
}

void LiveView::setFollowing(bool follow)
{
    m_following = follow;
    // Following again makes the values fit the data, dropping any range the user set. The checkbox
    // is updated only when it differs, and turning following off leaves the view where it is.
    if (follow)
        m_valueRangeSet = false;
    if (m_follow->isChecked() != follow)
        m_follow->setChecked(follow);
    if (follow)
        redrawNow();
}

void LiveView::setKeepMs(qint64 keepMs)
{
    // A keep time among the choices is set through the combo box, whose handler applies it and
    // redraws. Any other time is applied directly and leaves the combo box as it was.
    const int choice = m_keep->findData(keepMs);
    if (choice >= 0) {
        m_keep->setCurrentIndex(choice);
        return;
    }
    m_log.setKeepMs(keepMs);
    if (!showingLog())
        redrawNow();
}

// Over the range on show: the whole history while following.
void LiveView::updateSummary()
{
    const SampleStore& samples = shownSamples();
    // The row indexes run from the first sample at or after m_viewFrom up to the first sample
    // after m_viewTo. That takes every sample whose time falls in the view, both ends included.
    // With no sample in view, every cell stays blank.
    const qint64 from = samples.lowerBound(m_viewFrom);
    const qint64 to = samples.lowerBound(m_viewTo + 1);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelStats s = samples.stats(from, to, channel);
        QString last;
        // The last column shows the sensor error text or the last value. A last reading in any
        // other state leaves it blank.
        if (from < to && s.last.state == ReadingState::SensorError)
            last = sensorErrorText();
        else if (from < to && s.last.state == ReadingState::Value)
            last = degreesText(s.last.tenths / 10.0);
        m_summary->item(channel, LastColumn)->setText(last);
        m_summary->item(channel, MinColumn)->setText(s.values ? degreesText(s.min()) : QString());
        m_summary->item(channel, MeanColumn)->setText(s.values ? QString::number(s.mean(), 'f', 2) : QString());
        m_summary->item(channel, MaxColumn)->setText(s.values ? degreesText(s.max()) : QString());
        m_summary->item(channel, ValuesColumn)->setText(from < to ? QString::number(s.values) : QString());
        m_summary->item(channel, ErrorsColumn)->setText(from < to ? QString::number(s.sensorErrors) : QString());
    }
    m_summaryRange->setText(from < to ? tr("统计：%1 至 %2\n%3 次轮询")
                                            .arg(timeText(samples.timeAt(from)), timeText(samples.timeAt(to - 1)))
                                            .arg(to - from)
                                      : tr("统计：无数据"));
}

void LiveView::updateCounters()
{
    // The counts are always those of the live line, even while an opened log is on show.
    const LineCounters& c = m_log.counters();
    m_counters->setText(tr("轮询 %1  应答 %2  超时 %3  校验错误 %4  异常 %5")
                            .arg(c.polls).arg(c.answered).arg(c.timeouts).arg(c.crcErrors).arg(c.exceptions));
}

bool LiveView::openLog(const QString& path)
{
    // The file is read into a new store, so a file that cannot be read or is refused leaves the
    // view on show unchanged.
    auto samples = std::make_unique<SampleStore>();
    const LogReading read = readTemperatureLog(path, *samples);
    switch (read.outcome) {
    case LogReading::Outcome::Unreadable:
        showMessage(this, tr("无法读取 %1：%2").arg(path, read.error));
        return false;
    case LogReading::Outcome::Refused: {
        QString why;
        switch (read.fault) {
        case LogReading::Fault::Header: why = tr("不是温度记录的表头"); break;
        case LogReading::Fault::CellCount: why = tr("不是 11 列"); break;
        case LogReading::Fault::Time: why = tr("第 1 列不是时间"); break;
        case LogReading::Fault::Value: why = tr("第 %1 列不是温度值").arg(read.cell); break;
        case LogReading::Fault::None: break;
        }
        showMessage(this, tr("%1 不是温度记录：第 %2 行%3。").arg(path, QString::number(read.line), why));
        return false;
    }
    // A file cut short partway through a row is still opened: the whole rows before the break are
    // loaded, after a warning that gives the row count.
    case LogReading::Outcome::CutShort:
        showMessage(this,
                    tr("%1 在第 %2 行中断（写入时磁盘已满或断电）：已载入此前完整的 %3 行。")
                        .arg(path, QString::number(read.line), QString::number(read.rows)),
                    {}, MessageIcon::Warning);
        break;
    case LogReading::Outcome::Loaded: break;
    }
    // This replaces any log already open. Polling and recording carry on behind it, as the source
    // line says.
    m_openedLog = std::move(samples);
    m_sourceText = [name = QFileInfo(path).fileName(), rows = read.rows] {
        return tr("查看记录（只读）：%1，%2 行；实时采集与记录不受影响。").arg(name, QString::number(rows));
    };
    m_sourceLine->setText(m_sourceText());
    m_sourceLine->show();
    m_backToLive->show();
    // Following here shows the whole log and fits its values.
    setFollowing(true);
    return true;
}

void LiveView::showLive()
{
    // Closing the opened log returns the view to the live history, following its newest sample.
    if (!m_openedLog)
        return;
    m_openedLog.reset();
    m_sourceLine->hide();
    m_backToLive->hide();
    setFollowing(true);
}

void LiveView::chooseLogFile()
{
    const QString path = askFileName(this, FileChoice::Open, tr("打开记录"), tr("温度记录 (*.csv);;所有文件 (*)"));
    if (!path.isEmpty())
        openLog(path);
}

bool LiveView::startRecording(const QString& path)
{
    // Any recording in progress is closed before the question. Cancelling therefore leaves nothing
    // recording, and the method returns false.
    stopRecording();
    TemperatureLog::Start start = TemperatureLog::Start::Continue;
    // Only an existing, non-empty file prompts a choice. Answer 0 appends and answer 1 replaces. A
    // new or empty file is opened with Start::Continue.
    if (QFileInfo(path).isFile() && QFileInfo(path).size() > 0) {
        const int answer = askQuestion(this, tr("文件已存在：%1\n追加到文件末尾，还是覆盖？").arg(path),
                                       {tr("追加"), tr("覆盖")});
        if (answer < 0)
            return false;
        if (answer == 1)
            start = TemperatureLog::Start::Replace;
    }
    const TemperatureLog::Opening opening = m_recording.open(path, start);
    // Appending is refused when the file is not a temperature log. Other failures report the
    // writer's message.
    if (opening.kind == TemperatureLog::Opening::NotALog) {
        showMessage(this, tr("%1 不是温度记录文件，不能追加；请另选文件").arg(path));
        return false;
    }
    if (!opening.ok()) {
        showMessage(this, tr("无法写入 %1：%2").arg(path, opening.message));
        return false;
    }
    m_record->setText(tr("停止记录"));
    // When appending trimmed a partial last row, the recording line shows how many bytes were
    // removed.
    setRecordingLine([path, cut = opening.cutBytes] {
        return cut > 0 ? tr("记录中：%1（文件末尾不完整的一行（%2 字节）已删去）").arg(path).arg(cut) : tr("记录中：%1").arg(path);
    });
    return true;
}

void LiveView::stopRecording()
{
    if (!m_recording.isOpen())
        return;
    const QString path = m_recording.path();
    // A failed close still ends the recording. The button and line say so, and a warning gives the
    // writer's error.
    if (!m_recording.close()) {
        m_record->setText(tr("记录到文件"));
        setRecordingLine([path] { return tr("记录因写入失败而停止：%1").arg(path); });
        showMessage(this, tr("无法写入 %1：%2").arg(path, m_recording.errorString()), {}, MessageIcon::Warning);
        return;
    }
    m_record->setText(tr("记录到文件"));
    setRecordingLine([path] { return tr("记录已停止：%1").arg(path); });
}

void LiveView::record(const LiveSample& sample, const QList<quint16>& registers)
{
    // Without an open file this does nothing. A successful append returns at once, so the lines
    // below run only on a write failure.
    if (!m_recording.isOpen() || m_recording.append(sample.at, registers))
        return;
    // The writer has cut the file back to its last whole row and closed it.
    const QString path = m_recording.path();
    m_record->setText(tr("记录到文件"));
    setRecordingLine([path] { return tr("记录因写入失败而停止：%1").arg(path); });
    showMessage(this, tr("无法写入 %1：%2\n记录已停止，已写入的数据保留。").arg(path, m_recording.errorString()),
                {}, MessageIcon::Warning);
}

bool LiveView::exportPicture(const QString& path)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The plot as drawn is encoded to PNG in memory, so nothing touches the disk unless encoding
    // succeeds.
    if (!m_chartView->grab().save(&buffer, "PNG")) {
        showMessage(this, tr("无法保存图片 %1").arg(path));
        return false;
    }
    // A picture saved over an older one replaces it only once it is whole on the disk.
    const FileResult written = replaceFile(path, png);
    if (written.ok())
        return true;
    // Refused means the path is not a regular file. Any other failure shows the message from
    // replaceFile.
    showMessage(this, written.kind == FileResult::Refused ? tr("无法保存图片 %1：不是普通文件").arg(path)
                                                          : tr("无法保存图片 %1：%2").arg(path, written.message));
    return false;
}

void LiveView::chooseRecordingFile()
{
    // The dialog does not ask about overwriting, because startRecording asks itself whether to
    // append or replace.
    const QString path = QFileDialog::getSaveFileName(this, tr("记录到文件"), QString(),
                                                      QStringLiteral("CSV (*.csv)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        startRecording(path);
}

void LiveView::choosePictureFile()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("导出图片"), QString(),
                                                      QStringLiteral("PNG (*.png)"));
    if (!path.isEmpty())
        exportPicture(path);
}

void LiveView::setStatus(std::function<QString()> text)
{
    // The text is kept as a function, so retranslate can rebuild it, with any values it captured,
    // in the new language.
    m_statusText = std::move(text);
    m_statusLine->setText(m_statusText());
}

void LiveView::setRecordingLine(std::function<QString()> text)
{
    m_recordingText = std::move(text);
    m_recordingLine->setText(m_recordingText());
}

QList<QLineSeries*> LiveView::channelSegments(int channel)
{
    // These accessors redraw first, so they return what the current data and view produce, not
    // what the last timed refresh left. Only the series in use are returned; the hidden spares are
    // not.
    redrawNow();
    const ChannelPlot& plot = m_channels.at(channel);
    return plot.lines.mid(0, plot.used);
}

QList<QPointF> LiveView::channelDots(int channel)
{
    redrawNow();
    return m_channels.at(channel).dots->points();
}

QList<QPointF> LiveView::errorMarks()
{
    redrawNow();
    return m_errorMarks->points();
}

QString LiveView::statusText() const
{
    // Returns the text on show, in the present language.
    return m_statusLine->text();
}
