// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The live view: the ten temperatures polled through the fast transaction mode on the main window's
// open port, plotted, summed up and logged. Each poll is one ten-register read, taking the line in
// turn with the main window's buttons. Closing the view, or the port, stops the polling.

#include "livelog.h"
#include "modbusmaster.h"
#include "temperaturelog.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <array>

class frmMain;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

class LiveView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 1000;
    static constexpr int kRefreshEveryMs = 200;
    // Polls the plot may keep beyond the log's history before it drops them.
    static constexpr int kDropBatch = 600;

    explicit LiveView(frmMain& window);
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
    const trm::LiveSample& addPoll(const QDateTime& at, const trm::ModbusReply& reply);
    QString statusText() const;
    // Whether the plot follows the newest point; false once the user zooms or pans.
    bool following() const { return m_following; }
    void setFollowing(bool follow);

    // What the plot draws, for the tests: a channel's line pieces (a gap between two) and the sensor
    // error marks.
    QList<QLineSeries*> channelSegments(int channel);
    QList<QPointF> errorMarks();

signals:
    void polled(const trm::LiveSample& sample);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Segment {
        QLineSeries* series = nullptr;
        QList<QPointF> points; // what the series shows once the plot is refreshed
        bool dirty = false;
    };
    struct ChannelPlot {
        QList<Segment> segments; // a sensor error or a missed poll starts a new one: a gap
        bool broken = true;
        QCheckBox* shown = nullptr;
    };

    void buildControls();
    void startPolling();
    void stopPolling(const QString& why);
    void poll();
    void pollFinished(const QList<trm::ExchangeResult>& results);
    void plot(const trm::LiveSample& sample);
    void dropOldPoints();
    void refreshPlot();
    void rescale();
    void updateSummary();
    void record(const trm::LiveSample& sample, const QList<quint16>& registers);
    void setStatus(const QString& text);
    void chooseRecordingFile();
    void choosePictureFile();

    frmMain& m_window;
    trm::ModbusClient m_master;
    trm::LiveLog m_log;
    QTimer m_pollTimer;
    bool m_paused = false;
    bool m_following = true;
    bool m_rescaling = false;
    QTimer m_refreshTimer;
    QElapsedTimer m_lastRefresh;
    bool m_plotDirty = false;
    QList<QPointF> m_errorPoints;
    qint64 m_droppedFromPlot = 0;
    trm::TemperatureLog m_recording;
    QString m_status;

    QChart* m_chart = nullptr;
    QChartView* m_chartView = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    QValueAxis* m_valueAxis = nullptr;
    QScatterSeries* m_errorMarks = nullptr;
    std::array<ChannelPlot, 10> m_channels;
    QTableWidget* m_summary = nullptr;
    QLabel* m_counters = nullptr;
    QLabel* m_statusLine = nullptr;
    QLabel* m_recordingLine = nullptr;
    QSpinBox* m_interval = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_export = nullptr;
    QCheckBox* m_follow = nullptr;
};
