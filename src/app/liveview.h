// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live view: the ten temperatures polled at the fast pace of the request engine on the main
// window's open port, plotted, summed up and logged. Each poll is one ten-register read, queued on the
// engine beside the main window's buttons. Closing the view, or the port, stops the polling.
//
// The plot is drawn from the compact store, a few points a pixel column for the range on show, so
// that a week of history pans and zooms as quickly as a minute. A recorded log opens into the same
// plot, read-only, while the polling goes on behind it.

#include "livelog.h"
#include "modbusmaster.h"
#include "temperaturelog.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

namespace trm {
class PortContext;
}
class QCategoryAxis;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QChart;
class QChartView;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
namespace trm {
struct ChannelTrace;
}

class LiveView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 1000;
    static constexpr int kRefreshEveryMs = 200;
    // The history lengths offered, the middle one at first.
    static constexpr std::array<qint64, 3> kKeepChoicesMs = {3600LL * 1000, 24 * 3600LL * 1000,
                                                             7 * 24 * 3600LL * 1000};

    // A window of its own, child of parent; it polls the port the context names.
    LiveView(trm::PortContext& port, QWidget* parent);
    ~LiveView() override;

    // Polling runs while the view is shown and the port is open, unless paused.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    bool polling() const { return m_pollTimer.isActive(); }
    void setIntervalMs(int ms);
    int intervalMs() const;
    // The shortest interval the line allows at the port's rate: a ten-register exchange's wire time.
    int smallestIntervalMs() const;

    // Asks whether to append or replace when the file holds something; false (with a message) when
    // it cannot be written or is not a temperature log to append to.
    bool startRecording(const QString& path);
    void stopRecording();
    bool recording() const { return m_recording.isOpen(); }
    bool exportPicture(const QString& path);

    const trm::LiveLog& log() const { return m_log; }
    // One poll's result into the log, the file and the plot; what the poll timer's requests end in.
    trm::LiveSample addPoll(const QDateTime& at, const trm::ModbusReply& reply);
    QString statusText() const;
    // Whether the plot shows the whole history up to the newest point; false once the user zooms
    // or pans.
    bool following() const { return m_following; }
    void setFollowing(bool follow);
    // The history's length: one of kKeepChoicesMs is also chosen in the view's box.
    void setKeepMs(qint64 keepMs);

    // Shows a recorded log instead of the polls; false (with a message) for a file that cannot be
    // read or is no temperature log. A log cut off after its last whole row opens with a message.
    bool openLog(const QString& path);
    // Back to the polls.
    void showLive();
    bool showingLog() const { return m_openedLog != nullptr; }
    const trm::SampleStore& shownSamples() const;

    // The time range on show, in ms since the epoch; setting it stops following.
    std::pair<qint64, qint64> visibleRange() const { return {m_viewFrom, m_viewTo}; }
    void setVisibleRange(qint64 fromMs, qint64 toMs);
    // Redraws from the store at once instead of at the next refresh.
    void redrawNow();

    // What the plot draws: a channel's pieces of line (a gap between two), its lone points between
    // gaps, and the sensor error marks. Each redraws first.
    QList<QLineSeries*> channelSegments(int channel);
    QList<QPointF> channelDots(int channel);
    QList<QPointF> errorMarks();

signals:
    void polled(const trm::LiveSample& sample);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct ChannelPlot {
        QList<QLineSeries*> lines; // kept for the next redraw; the first `used` show a piece each
        int used = 0;
        QScatterSeries* dots = nullptr;
        QCheckBox* shown = nullptr;
    };

    void buildControls();
    void retranslate();
    void startPolling();
    // Stops, and says why when a reason is given.
    void stopPolling(std::function<QString()> why);
    void poll();
    void pollFinished(const QList<trm::ExchangeResult>& results);
    void scheduleRefresh();
    void refreshPlot();
    void redraw(qint64 fromMs, qint64 toMs);
    void showTrace(int channel, const trm::ChannelTrace& trace);
    void showTimeTicks();
    void showValueTicks(double low, double high);
    void setRanges(qint64 fromMs, qint64 toMs, double low, double high, bool withValues);
    void updateSummary();
    void updateCounters();
    void chooseLogFile();
    void record(const trm::LiveSample& sample, const QList<quint16>& registers);
    // The status and recording lines are worked out again when the language changes.
    void setStatus(std::function<QString()> text);
    void setRecordingLine(std::function<QString()> text);
    void chooseRecordingFile();
    void choosePictureFile();

    trm::PortContext& m_port;
    trm::ModbusClient m_master;
    trm::LiveLog m_log;
    QTimer m_pollTimer;
    bool m_paused = false;
    bool m_following = true;
    bool m_rescaling = false;
    bool m_valueRangeSet = false; // by the user, who keeps it until following again
    QTimer m_refreshTimer;
    QTimer m_redrawSoon; // after a zoom or pan: once for the two axes it moves
    QElapsedTimer m_lastRefresh;
    qint64 m_viewFrom = 0;
    qint64 m_viewTo = 0;
    std::unique_ptr<trm::SampleStore> m_openedLog;
    trm::TemperatureLog m_recording;
    std::function<QString()> m_statusText;
    std::function<QString()> m_recordingText;
    std::function<QString()> m_sourceText;

    QChart* m_chart = nullptr;
    QChartView* m_chartView = nullptr;
    QCategoryAxis* m_timeAxis = nullptr;
    QValueAxis* m_valueAxis = nullptr;
    QScatterSeries* m_errorMarks = nullptr;
    std::array<ChannelPlot, 10> m_channels;
    QTableWidget* m_summary = nullptr;
    QLabel* m_summaryRange = nullptr;
    QLabel* m_channelsLabel = nullptr;
    QLabel* m_intervalLabel = nullptr;
    QLabel* m_keepLabel = nullptr;
    QLabel* m_counters = nullptr;
    QLabel* m_sourceLine = nullptr;
    QComboBox* m_keep = nullptr;
    QPushButton* m_openLog = nullptr;
    QPushButton* m_backToLive = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_recordingLine = nullptr;
    QSpinBox* m_interval = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_export = nullptr;
    QCheckBox* m_follow = nullptr;
};
