// SPDX-License-Identifier: GPL-3.0-or-later
// The live view on the real window and the virtual module over a pseudo-terminal, polling fast;
// and, fed without a line, a day of history drawn, zoomed, kept and opened from a log.

#include "ccomm.h"
#include "fakedisk.h"
#include "filedialog.h"
#include "framecodec.h"
#include "liveview.h"
#include "readings.h"
#include "registermap.h"
#include "virtualbench.h"

#include <QAction>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>
#include <functional>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace trm;

// Registers LiveSample with Qt's meta-type system so it can be held in a QVariant, which
// QSignalSpy needs in order to record the arguments of a spied signal that carries one.
Q_DECLARE_METATYPE(trm::LiveSample)

namespace {

// Base register of the temperature block: the virtual module's registers are set relative to it,
// and every reply built here answers a ten-register read starting there.
const quint16 kTemperatures = registerBlock(Block::Temperature).base;

// CH1 rises a tenth a second for ten minutes and falls again; CH5 loses its sensor for the first
// minute of every hour; the others stay put.
QList<quint16> registersAt(int second)
{
    // Channel index c reads 100 * (c + 1) tenths, so CH5 (index 4) shows 50.0 and each channel has
    // a value of its own that a mix-up would show.
    QList<quint16> registers;
    for (int channel = 0; channel < kChannelCount; ++channel)
        registers << quint16(100 * (channel + 1));
    // A triangle with a period of 1200 s. At second 3120, saw = 720, so CH1 = 1200 - 720 = 480
    // tenths, or 48.0.
    const int saw = second % 1200;
    registers[0] = quint16(saw < 600 ? saw : 1200 - saw);
    // The first 60 seconds of each hour. Over 7200 fed seconds that is 120 sensor errors on CH5,
    // leaving 7080 values.
    if (second % 3600 < 60)
        registers[4] = 0xF800;
    return registers;
}

// Builds the reply bytes from a fixed prefix, each register as a word and a CRC, then judges them
// against a ten-register read at kTemperatures, so addPoll gets the same ModbusReply a line would
// give.
ModbusReply answer(const QList<quint16>& registers)
{
    QByteArray bytes = QByteArray::fromHex("010314");
    for (quint16 r : registers)
        appendWord(bytes, r);
    return judgeReply(ModbusRequest::readHolding(1, kTemperatures, 10), withCRC(bytes));
}

// Fixed local start time. A fed poll for second s is stamped kMorning + s, so visible ranges are
// checked in ms since the epoch from it.
const QDateTime kMorning = QDateTime(QDate(2026, 3, 7), QTime(8, 0));

// Feeds one poll a second over the half-open span [fromSecond, toSecond). feed(0, 7200) gives 7200
// polls, the last at 7199 s, which is where visibleRange is expected to end.
void feed(LiveView& view, int fromSecond, int toSecond)
{
    for (int second = fromSecond; second < toSecond; ++second)
        view.addPoll(kMorning.addSecs(second), answer(registersAt(second)));
}

// Sums the points over every piece of a channel, because a channel broken by sensor errors is
// drawn as several series.
int pointsOf(const QList<QLineSeries*>& lines)
{
    int points = 0;
    for (QLineSeries* line : lines)
        points += int(line->count());
    return points;
}

// Reads one cell of the summary table: the row is the channel index. The assertions below use
// column 1 for the minimum, 2 for the mean, 3 for the maximum, 4 for the value count and 5 for the
// sensor error count.
QString summaryCell(LiveView& view, int channel, int column)
{
    return view.findChild<QTableWidget*>(QStringLiteral("summary"))->item(channel, column)->text();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A QVERIFY in this void helper returns from the helper, not from the test, but the failure is
    // still recorded against the test.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Returns an empty list when the file can't be opened. SkipEmptyParts drops the empty piece after
// a final newline, so whether the file ends in '\n' has to be checked on the raw bytes.
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Tests that poll use init's bench, with its window and the virtual module on a pseudo-terminal.
// The idle tests never open the port and get their polls through addPoll, stamped from kMorning.
class tst_LiveView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useSuiteLanguage(); }
    void init();
    void cleanup();

    void pollsAreLoggedRowByRow();
    void aSensorErrorIsAGapAndMarked();
    void theWindowsButtonsTakeTheirTurn();
    void closingThePortStopsPolling();
    void closingTheViewStopsPolling();
    void injectedFaultsAreCountedExactly();
    void anExistingFileIsAppendedOrReplaced_data();
    void anExistingFileIsAppendedOrReplaced();
    void aFullDiskStopsRecordingAndKeepsWholeRows();
    void anUnpluggedPortEndsTheRecordingWithWholeRows_data();
    void anUnpluggedPortEndsTheRecordingWithWholeRows();
    void thePlotExportsAsPng();
    void aPictureThatCannotBeSavedKeepsTheOldOne_data();
    void aPictureThatCannotBeSavedKeepsTheOldOne();
    void aDayIsDrawnAtAFewPointsAColumn();
    void zoomingAndPanningRedrawFromTheStore();
    void theHistoryLengthIsChosenInTheView();
    void theAxesTickAtRoundValues();
    void aRecordedLogOpensReadOnly_data();
    void aRecordedLogOpensReadOnly();
    void pollingGoesOnBehindAnOpenLog();
    void pollsOnRealLines_data();
    void pollsOnRealLines();

private:
    // Opens the port, shows the live view at its fastest interval and returns it.
    LiveView* openLiveView();
    // The live view with the port closed, laid out and paused: fed by addPoll alone.
    LiveView* idleLiveView();

    // Built afresh in init and destroyed in cleanup. pollsOnRealLines replaces it with a bench
    // made from SimOptions, and the assignment destroys the one init made.
    std::unique_ptr<VirtualBench> m_bench;
    // A single temporary directory for the whole run. A test that reuses a file name removes the
    // file first, and data-driven tests put the data tag into their file names.
    QTemporaryDir m_dir;
};

void tst_LiveView::init()
{
    m_bench = std::make_unique<VirtualBench>();
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    // Slave address 1, the same address the replies built by answer() are judged against.
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    // Registers 200 + c tenths, so the CSV rows are expected to read 20.0 up to 20.9 in channel
    // order.
    for (int channel = 0; channel < kChannelCount; ++channel)
        m_bench->module.setReg(kTemperatures + channel, quint16(200 + channel));
}

void tst_LiveView::cleanup()
{
    // The handlers are lambdas that capture a test's locals by reference. Clearing them here keeps
    // a later test from calling one whose locals are gone.
    setQuestionHandler({});
    setFileNameHandler({});
    m_bench.reset();
}

LiveView* tst_LiveView::idleLiveView()
{
    m_bench->window->actionLiveView->trigger();
    auto* view = m_bench->window->findChild<LiveView*>();
    if (!view)
        return nullptr;
    view->setPaused(true);
    // A fixed size, so that after the events are processed the chart has a real plot area.
    // aDayIsDrawnAtAFewPointsAColumn needs that area to be more than 100 pixels wide.
    view->resize(1000, 640);
    QCoreApplication::processEvents();
    return view;
}

LiveView* tst_LiveView::openLiveView()
{
    // If the port does not open, nullptr is returned and the caller's QVERIFY(view) fails the
    // test.
    m_bench->openPort();
    if (!m_bench->window->oComm->PortOpen())
        return nullptr;
    m_bench->window->actionLiveView->trigger();
    auto* view = m_bench->window->findChild<LiveView*>();
    if (view)
        view->setIntervalMs(view->smallestIntervalMs());
    return view;
}

void tst_LiveView::pollsAreLoggedRowByRow()
{
    // The third channel's sensor error is set before polling starts, so every recorded row must
    // have an empty fourth cell.
    m_bench->module.setReg(kTemperatures + 2, 0xF800);
    LiveView* view = openLiveView();
    QVERIFY(view);
    QVERIFY(view->polling());
    QCOMPARE(view->smallestIntervalMs(), 35); // 33 bytes at 9600 baud: 34.4 ms
    const QString path = m_dir.filePath(QStringLiteral("polls.csv"));
    QVERIFY(view->startRecording(path));
    // The spy is made right after startRecording, with no event processing in between, so every
    // recorded row is a poll the spy sees. That is what makes the row count equal polled.size().
    QSignalSpy polled(view, &LiveView::polled);

    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 5, 20000);
    view->stopRecording();
    const QStringList lines = linesOf(path);
    QCOMPARE(lines.first(), temperatureCsvHeader());
    // The header line plus one row per poll.
    QCOMPARE(lines.size() - 1, polled.size());
    for (const QString& row : lines.mid(1)) {
        const QStringList cells = row.split(QLatin1Char(','));
        // A time cell followed by one cell per channel.
        QCOMPARE(cells.size(), 11);
        QVERIFY(QDateTime::fromString(cells.at(0), Qt::ISODateWithMs).isValid());
        QCOMPARE(cells.at(1), QStringLiteral("20.0"));
        QCOMPARE(cells.at(3), QString()); // the sensor error
        QCOMPARE(cells.at(10), QStringLiteral("20.9"));
    }
    QCOMPARE(view->log().channel(0).last.tenths, qint16(200));
    QVERIFY(view->log().counters().answered >= 5);
}

void tst_LiveView::aSensorErrorIsAGapAndMarked()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    // Polls arrive clean, then three or more with CH5 in error, then three or more back at its
    // value from init, 204. The plot must show one piece before the error and one after it.
    m_bench->module.setReg(kTemperatures + 4, 0xF800);
    const int errorFrom = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= errorFrom + 3, 20000);
    m_bench->module.setReg(kTemperatures + 4, 204);
    const int backFrom = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= backFrom + 3, 20000);
    // Paused, so further polls do not change the segments while they are checked.
    view->setPaused(true);

    // Two pieces of line with the error between them, never a point at -204.8.
    const QList<QLineSeries*> segments = view->channelSegments(4);
    QCOMPARE(segments.size(), 2);
    for (QLineSeries* segment : segments) {
        for (const QPointF& p : segment->points())
            QCOMPARE(p.y(), 20.4);
    }
    QVERIFY(!view->errorMarks().isEmpty());
    // CH1 had no error, so it stays a single piece.
    QCOMPARE(view->channelSegments(0).size(), 1);
}

void tst_LiveView::theWindowsButtonsTakeTheirTurn()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    // The new value shows the button's read comes from the module as it is now, not from an
    // earlier poll.
    m_bench->module.setReg(kTemperatures, 251);

    QSignalSpy handled(m_bench->window.get(), &frmMain::replyHandled);
    // The button's request shares the line with the polling and must get its own answer.
    m_bench->window->findChild<QPushButton*>(QStringLiteral("Command41"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 20000);
    QCOMPARE(handledResult(handled.first()).reply.kind, ReplyKind::Answer);
    QCOMPARE(m_bench->window->findChild<QLineEdit*>(QStringLiteral("PT_T1"))->text(), QStringLiteral("25.1"));
    // Polling went on around the press.
    const int after = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() > after, 20000);
    // Every poll was answered: the button's exchange cost no poll a reply.
    QCOMPARE(view->log().counters().polls, view->log().counters().answered);
}

void tst_LiveView::closingThePortStopsPolling()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 20000);
    m_bench->window->cmdClosePort->click();
    // Checked straight after the click with no wait, so polling must stop within the click itself.
    QVERIFY(!view->polling());
    QVERIFY2(view->statusText().contains(shownText("串口已关闭", "The port was closed")), qPrintable(view->statusText()));
}

void tst_LiveView::closingTheViewStopsPolling()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 20000);
    view->close();
    QVERIFY(!view->polling());
    // Snapshot of the frames received once polling has stopped. Waiting until the handled count
    // catches up lets any outstanding request finish. The received count must then stay the same,
    // so no new request was sent.
    const quint64 received = m_bench->module.stats().framesReceived;
    // Whatever poll was out has ended; nothing more is asked of the module.
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->module.stats().framesHandled, received, 5000);
    QCOMPARE(m_bench->module.stats().framesReceived, received);
}

// Each fault the module is told to make shows once in its own count, and nothing else is counted.
void tst_LiveView::injectedFaultsAreCountedExactly()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 20000);

    // Pausing while the fault is armed makes it hit the polls after resuming. After the expected
    // count is reached, two more answered polls show the fault is used up before the next one is
    // armed.
    auto inject = [&](const std::function<void()>& fault, const std::function<int()>& count, int expected) {
        view->setPaused(true);
        fault();
        view->setPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(count() == expected, 30000);
        // Two clean polls after the fault: it is spent.
        const int answered = view->log().counters().answered;
        QTRY_VERIFY_WITH_TIMEOUT(view->log().counters().answered >= answered + 2, 30000);
    };
    // Two dropped replies give two timeouts, and the wait needs the count to hit exactly 2.
    inject([&] { m_bench->module.dropReplies(2); }, [&] { return view->log().counters().timeouts; }, 2);
    inject([&] { m_bench->module.corruptCrc(3); }, [&] { return view->log().counters().crcErrors; }, 3);
    inject([&] { m_bench->module.answerWithException(2, 1); }, [&] { return view->log().counters().exceptions; }, 1);
    view->setPaused(true);

    const LineCounters& c = view->log().counters();
    QCOMPARE(c.timeouts, 2);
    QCOMPARE(c.crcErrors, 3);
    QCOMPARE(c.exceptions, 1);
    QCOMPARE(c.other, 0);
    // 2 timeouts + 3 CRC errors + 1 exception = 6 failed polls, and all the others were answered.
    QCOMPARE(c.polls, c.answered + 6);
}

void tst_LiveView::anExistingFileIsAppendedOrReplaced_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("answer"); // 0 append, 1 replace, -1 closed
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QStringList>("kept"); // lines of the old file still there once a row was written

    const QString header = temperatureCsvHeader();
    // A well-formed row of eleven cells with only CH1 filled, so appending must keep it word for
    // word.
    const QString oldRow = QStringLiteral("2026-01-01T00:00:00.000Z,1.0,,,,,,,,,");
    QTest::newRow("append to a log") << header + "\n" + oldRow + "\n" << 0 << true << QStringList{header, oldRow};
    QTest::newRow("replace a log") << header + "\n" + oldRow + "\n" << 1 << true << QStringList{header};
    QTest::newRow("question closed") << header + "\n" + oldRow + "\n" << -1 << false << QStringList{header, oldRow};
    // The user picks append, yet recording refuses to start, and the file that is not a log keeps
    // its one line.
    QTest::newRow("append to a file that is no log") << QStringLiteral("my notes\n") << 0 << false
                                                     << QStringList{QStringLiteral("my notes")};
    // A row cut by a crash or a full disk: the next row must not run on from it.
    QTest::newRow("append to a log ending in a cut row")
        << header + "\n" + oldRow + "\n2026-01-01T00:00:01.0" << 0 << true << QStringList{header, oldRow};
}

void tst_LiveView::anExistingFileIsAppendedOrReplaced()
{
    QFETCH(QString, existing);
    QFETCH(int, answer);
    QFETCH(bool, starts);
    QFETCH(QStringList, kept);

    const QString path = m_dir.filePath(QStringLiteral("existing.csv"));
    // Removed first, so each data row starts from its own content and not from what an earlier row
    // left.
    QFile::remove(path);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing.toUtf8());
    }
    int asked = 0;
    // Counts the questions and gives the row's answer only when two buttons are offered. Any other
    // question is treated like a closed one (-1). Every row expects exactly one question.
    setQuestionHandler([&](QWidget*, const QString&, const QStringList& buttons) {
        ++asked;
        return buttons.size() == 2 ? answer : -1;
    });
    LiveView* view = openLiveView();
    QVERIFY(view);
    QCOMPARE(view->startRecording(path), starts);
    QCOMPARE(asked, 1);
    if (starts) {
        QSignalSpy polled(view, &LiveView::polled);
        QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 20000);
        view->stopRecording();
        const QStringList lines = linesOf(path);
        // The kept lines come first, then one row per poll. For the cut row this means the cut
        // piece neither stays as a line of its own nor runs into a new row, since each row below
        // must split into 11 cells and start with a valid time.
        QCOMPARE(lines.mid(0, kept.size()), kept);
        QCOMPARE(lines.size(), kept.size() + polled.size());
        for (const QString& row : lines.mid(1)) {
            QCOMPARE(row.split(QLatin1Char(',')).size(), 11);
            QVERIFY2(QDateTime::fromString(row.section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs).isValid(), qPrintable(row));
        }
    } else {
        QCOMPARE(linesOf(path), kept);
    }
}

void tst_LiveView::aFullDiskStopsRecordingAndKeepsWholeRows()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    const QString path = m_dir.filePath(QStringLiteral("full.csv"));
    QVERIFY(view->startRecording(path));
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);

    // The disk "fills up" half-way through the next rows: the process may write no more.
    const qint64 size = QFileInfo(path).size();
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ is ignored, so a write past the cap fails with EFBIG instead of the signal ending
    // the test process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    // Only the soft limit is lowered, so it can be raised again to the saved value.
    limit.rlim_cur = rlim_t(size + 100);
    setrlimit(RLIMIT_FSIZE, &limit);
    QTRY_VERIFY_WITH_TIMEOUT(!view->recording(), 20000);
    // The old limit and signal handler are put back at once, before anything else in the test
    // writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // A single message naming the file, not one per failed row.
    QCOMPARE(m_bench->messages.shown.size(), 1);
    QVERIFY(m_bench->messages.shown.first().text.contains(path));
    // The system's own words, not "Unknown error".
    QVERIFY2(m_bench->messages.shown.first().text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
             qPrintable(m_bench->messages.shown.first().text));
    const QStringList lines = linesOf(path);
    // The header and the two or more rows written before the cap.
    QVERIFY(lines.size() >= 3);
    for (const QString& row : lines.mid(1))
        QCOMPARE(row.split(QLatin1Char(',')).size(), 11);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The last byte is a newline, so no part of a row was left behind.
    QVERIFY(file.readAll().endsWith('\n'));
    // Polling goes on; only the recording stopped.
    QVERIFY(view->polling());
}

void tst_LiveView::anUnpluggedPortEndsTheRecordingWithWholeRows_data()
{
    QTest::addColumn<bool>("replyAwaited");
    QTest::newRow("between polls") << false;
    QTest::newRow("while a reply is awaited") << true;
}

void tst_LiveView::anUnpluggedPortEndsTheRecordingWithWholeRows()
{
    QFETCH(bool, replyAwaited);
    LiveView* view = openLiveView();
    QVERIFY(view);
    // The data tag keeps the two rows from writing into the same file.
    const QString path = m_dir.filePath(QStringLiteral("unplugged %1.csv").arg(QTest::currentDataTag()));
    QVERIFY(view->startRecording(path));
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 3, 20000);
    if (replyAwaited) {
        // The next reply is held back: the far side closes while the poll waits for it.
        m_bench->module.delayReplies(60000);
        const quint64 received = m_bench->module.stats().framesReceived;
        // Waits until the module has the next request, so a poll is really out when the far side
        // closes.
        QTRY_VERIFY_WITH_TIMEOUT(m_bench->module.stats().framesReceived > received, 20000);
    }
    // Closes the far side of the pseudo-terminal.
    m_bench->module.stop();

    QTRY_VERIFY_WITH_TIMEOUT(!view->polling(), 20000);
    QVERIFY2(view->statusText().contains(shownText("串口已断开", "The port went away")), qPrintable(view->statusText()));
    QVERIFY(m_bench->messages.texts().contains(shownText("串口已断开!", "The port went away!")));
    // The window has closed its port as well, not only the live view.
    QVERIFY(!m_bench->window->oComm->PortOpen());

    // Every row is a whole poll with its values; the poll that found the port gone is not one.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), temperatureCsvHeader());
    QVERIFY(lines.size() >= 4);
    // All ten values on every row are exactly init's: no row with empty cells for the poll that
    // failed.
    for (const QString& row : lines.mid(1))
        QVERIFY2(row.section(QLatin1Char(','), 1) == QStringLiteral("20.0,20.1,20.2,20.3,20.4,20.5,20.6,20.7,20.8,20.9"),
                 qPrintable(row));
}

void tst_LiveView::thePlotExportsAsPng()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    const QString path = m_dir.filePath(QStringLiteral("plot.png"));
    QVERIFY(view->exportPicture(path));
    const QImage image(path);
    QVERIFY(!image.isNull());
    // More than 100 pixels each way, so the file holds a drawn plot and not just a valid empty
    // image.
    QVERIFY(image.width() > 100 && image.height() > 100);
}

// Two hours at a poll a second: what the plot draws is a few points a column, with each channel's
// extremes among them, and the figures beside it are the history's.
void tst_LiveView::aDayIsDrawnAtAFewPointsAColumn()
{
    LiveView* view = idleLiveView();
    QVERIFY(view);
    feed(*view, 0, 7200);
    // redrawNow brings the plot up to date for all the checks that follow.
    view->redrawNow();
    QVERIFY(view->following());
    QCOMPARE(view->visibleRange(), std::make_pair(kMorning.toMSecsSinceEpoch(), kMorning.addSecs(7199).toMSecsSinceEpoch()));

    const QChart* chart = view->findChild<QChartView*>(QStringLiteral("plot"))->chart();
    // The plot area's width in pixels is the number of columns the decimation has to fit.
    const int columns = int(chart->plotArea().width());
    QVERIFY(columns > 100);
    const QList<QLineSeries*> ch1 = view->channelSegments(0);
    QCOMPARE(ch1.size(), 1);
    // At most four points a column, against 7200 polls.
    QVERIFY2(pointsOf(ch1) <= 4 * columns, qPrintable(QString::number(pointsOf(ch1))));
    double low = 1e9, high = -1e9;
    for (const QPointF& p : ch1.first()->points()) {
        low = std::min(low, p.y());
        high = std::max(high, p.y());
    }
    // Even after thinning, CH1's lowest value 0 (second 0) and highest 60.0 (second 600) must
    // still be among the drawn points.
    QCOMPARE(low, 0.0);
    QCOMPARE(high, 60.0);

    // CH5's hourly minute without its sensor is wide enough to see: two breaks, two marks at least.
    QCOMPARE(view->channelSegments(4).size(), 2);
    QVERIFY(view->errorMarks().size() >= 2);

    QCOMPARE(summaryCell(*view, 0, 1), QStringLiteral("0.0"));
    QCOMPARE(summaryCell(*view, 0, 3), QStringLiteral("60.0"));
    // The mean is shown with two decimals and compared with the log's own figure rather than with
    // a value worked out here.
    QCOMPARE(summaryCell(*view, 0, 2), QStringLiteral("%1").arg(view->log().channel(0).mean(), 0, 'f', 2));
    QCOMPARE(summaryCell(*view, 0, 4), QStringLiteral("7200"));
    // 7200 polls less the 120 error polls is 7080 values. The errors are counted in the next
    // column.
    QCOMPARE(summaryCell(*view, 4, 4), QStringLiteral("7080"));
    QCOMPARE(summaryCell(*view, 4, 5), QStringLiteral("120"));
}

void tst_LiveView::zoomingAndPanningRedrawFromTheStore()
{
    LiveView* view = idleLiveView();
    QVERIFY(view);
    feed(*view, 0, 7200);
    view->redrawNow();

    // Two minutes: the polls are pixels apart, so every one is drawn, and one to each side.
    const qint64 from = kMorning.addSecs(3000).toMSecsSinceEpoch();
    view->setVisibleRange(from, from + 120'000);
    QVERIFY(!view->following());
    const QList<QLineSeries*> ch1 = view->channelSegments(0);
    QCOMPARE(pointsOf(ch1), 121 + 2);
    QCOMPARE(summaryCell(*view, 0, 4), QStringLiteral("121"));
    // CH1 falls across this range, from 600 tenths at 3000 s to 480 at 3120 s, so the minimum is
    // the value at 3120 s: 48.0.
    QCOMPARE(summaryCell(*view, 0, 1), QStringLiteral("%1").arg(registersAt(3120).at(0) / 10.0, 0, 'f', 1));

    // The wheel zooms the time around the pointer: the time under it stays there.
    auto* plot = view->findChild<QChartView*>(QStringLiteral("plot"));
    const QRectF area = plot->chart()->plotArea();
    // A quarter of the way across, away from the centre, so a zoom about the centre would fail the
    // check below.
    const QPointF pointer(area.left() + area.width() / 4, area.center().y());
    const double timeUnder = plot->chart()->mapToValue(pointer).x();
    // One notch of the wheel: an angle delta of 120 upward.
    QWheelEvent wheel(pointer, plot->mapToGlobal(pointer.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot->viewport(), &wheel);
    // A notch of the wheel: four fifths of the range, give or take the rounding to whole ms.
    QVERIFY(std::abs(view->visibleRange().second - view->visibleRange().first - 96'000) <= 2);
    // The time under the pointer moves by less than a second.
    QVERIFY(std::abs(plot->chart()->mapToValue(pointer).x() - timeUnder) < 1000);
    // The shown samples in [first, second], both ends included, counted as the lower bound just
    // after the end minus the lower bound of the start. QTRY because the summary may update after
    // the range does.
    QTRY_COMPARE(summaryCell(*view, 0, 4).toLongLong(),
                 view->shownSamples().lowerBound(view->visibleRange().second + 1)
                     - view->shownSamples().lowerBound(view->visibleRange().first));

    // Dragging with the middle button moves the time, not its span.
    const auto before = view->visibleRange();
    // A middle-button drag 100 pixels to the right. The range must move earlier, so the data
    // follows the mouse.
    QTest::mousePress(plot->viewport(), Qt::MiddleButton, {}, area.center().toPoint());
    QMouseEvent move(QEvent::MouseMove, area.center() + QPointF(100, 0), plot->viewport()->mapToGlobal(area.center() + QPointF(100, 0)),
                     Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot->viewport(), &move);
    QTest::mouseRelease(plot->viewport(), Qt::MiddleButton, {}, (area.center() + QPointF(100, 0)).toPoint());
    const auto after = view->visibleRange();
    QVERIFY(after.first < before.first);
    QVERIFY(std::abs((after.second - after.first) - (before.second - before.first)) <= 2);

    // A rubber band sets both ranges; the values keep theirs from then on.
    const QValueAxis* values = qobject_cast<QValueAxis*>(plot->chart()->axes(Qt::Vertical).value(0));
    // The middle third of the plot area in both directions.
    const QRect band = area.adjusted(area.width() / 3, area.height() / 3, -area.width() / 3, -area.height() / 3).toRect();
    QTest::mousePress(plot->viewport(), Qt::LeftButton, {}, band.topLeft());
    QTest::mouseMove(plot->viewport(), band.center());
    QTest::mouseMove(plot->viewport(), band.bottomRight());
    QTest::mouseRelease(plot->viewport(), Qt::LeftButton, {}, band.bottomRight());
    // A band a third as wide as the plot must narrow the time range to under half of what it was.
    QTRY_VERIFY(view->visibleRange().second - view->visibleRange().first < (after.second - after.first) / 2);
    const std::pair<double, double> banded = {values->min(), values->max()};
    QTRY_COMPARE(summaryCell(*view, 0, 4).toLongLong(),
                 view->shownSamples().lowerBound(view->visibleRange().second + 1)
                     - view->shownSamples().lowerBound(view->visibleRange().first));
    // A hundred more polls and a redraw must leave the value range that the band set as it was.
    feed(*view, 7200, 7300);
    view->redrawNow();
    QCOMPARE(std::make_pair(values->min(), values->max()), banded);

    // Following again shows the whole history, the values fitted to it.
    view->setFollowing(true);
    QCOMPARE(view->visibleRange().first, kMorning.toMSecsSinceEpoch());
    // Fitted to the full history: CH1's low of 0.0 at the bottom and, at the top, the last
    // channel's fixed value, 100.0.
    QCOMPARE(std::make_pair(values->min(), values->max()), std::make_pair(0.0, 100.0));
}

void tst_LiveView::theHistoryLengthIsChosenInTheView()
{
    LiveView* view = idleLiveView();
    QVERIFY(view);
    auto* keep = view->findChild<QComboBox*>(QStringLiteral("keep"));
    // The default choice, and the log keeps its default history length to match.
    QCOMPARE(keep->currentText(), shownText("24 小时", "24 hours"));
    QCOMPARE(view->log().keepMs(), LiveLog::kDefaultKeepMs);
    keep->setCurrentIndex(keep->findText(shownText("1 小时", "1 hour")));
    QCOMPARE(view->log().keepMs(), 3600'000);
    // The third choice, seven days, only checks the list's order.
    QCOMPARE(keep->itemText(2), shownText("7 天", "7 days"));

    // Three hours fed while one hour is kept.
    feed(*view, 0, 3 * 3600);
    view->redrawNow();
    const auto [from, to] = view->visibleRange();
    // Following, the plot spans exactly the hour that is kept.
    QCOMPARE(to - from, 3600'000);
    // Polls at whole seconds from 3599 s to 7199 s, both ends included: 3601 values.
    QCOMPARE(view->log().channel(0).values, 3601);
    QCOMPARE(summaryCell(*view, 0, 4), QStringLiteral("3601"));
    // The oldest samples have left the store, not just the figures.
    QVERIFY(view->log().samples().firstIndex() > 0);
}

void tst_LiveView::theAxesTickAtRoundValues()
{
    LiveView* view = idleLiveView();
    QVERIFY(view);
    feed(*view, 0, 7200);
    // CH1 alone, from 12.3 to 47.9 degrees.
    for (int channel = 2; channel <= kChannelCount; ++channel)
        view->findChild<QCheckBox*>(QStringLiteral("showCH%1").arg(channel))->setChecked(false);
    // From 123 s to 479 s CH1 still rises at a tenth a second, so it covers 12.3 to 47.9.
    view->setVisibleRange(kMorning.addSecs(123).toMSecsSinceEpoch(), kMorning.addSecs(479).toMSecsSinceEpoch());
    const QChart* chart = view->findChild<QChartView*>(QStringLiteral("plot"))->chart();
    auto* values = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(values);
    QCOMPARE(values->titleText(), shownText("温度 (°C)", "Temperature (°C)"));
    QCOMPARE(values->tickType(), QValueAxis::TicksDynamic);
    QCOMPARE(values->tickAnchor(), 0.0);
    // Ticks every 5 degrees anchored at 0, so the range widens to the round values 10 and 50
    // around 12.3 and 47.9.
    QCOMPARE(values->tickInterval(), 5.0);
    QCOMPARE(values->min(), 10.0);
    QCOMPARE(values->max(), 50.0);

    auto* times = qobject_cast<QCategoryAxis*>(chart->axes(Qt::Horizontal).value(0));
    QVERIFY(times);
    // Six minutes: whole minutes, each label at its own time.
    const QStringList labels = times->categoriesLabels();
    QVERIFY(labels.size() >= 2);
    for (const QString& label : labels) {
        // Each label's end value is its time in ms. Read as local time, like kMorning, it must
        // print as the label itself.
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(times->endValue(label)));
        QCOMPARE(at.toString(QStringLiteral("HH:mm")), label);
        QCOMPARE(at.time().second(), 0);
        QVERIFY(at >= kMorning.addSecs(123) && at <= kMorning.addSecs(479));
    }
}

void tst_LiveView::aRecordedLogOpensReadOnly_data()
{
    QTest::addColumn<QByteArray>("tail");     // after the header and 3000 rows
    QTest::addColumn<bool>("opens");
    QTest::addColumn<qint64>("polls");
    QTest::addColumn<QString>("message");
    QTest::newRow("a whole log") << QByteArray() << true << qint64(3000) << QString();
    QTest::newRow("a log cut off in its last row") << QByteArray("2026-03-07T08:50:00.000Z,1.0,2") << true << qint64(3000)
                                                   << shownText("在第 3002 行中断", "breaks off at line 3002");
    // A line that is not a row makes the whole file refused, and the message names its line.
    QTest::newRow("notes after the rows") << QByteArray("looked fine\n") << false << qint64(0)
                                          << shownText("第 3002 行不是 11 列", "at line 3002, not 11 columns");
}

void tst_LiveView::aRecordedLogOpensReadOnly()
{
    QFETCH(QByteArray, tail);
    QFETCH(bool, opens);
    QFETCH(qint64, polls);
    QFETCH(QString, message);

    QByteArray bytes = (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8();
    // Rows written with temperatureCsvRow, in the format a recording produces.
    for (int second = 0; second < 3000; ++second)
        bytes += (temperatureCsvRow(kMorning.addSecs(second), registersAt(second)) + QLatin1Char('\n')).toUtf8();
    const QString path = m_dir.filePath(QStringLiteral("burn-in %1.csv").arg(QTest::currentDataTag()));
    writeFile(path, bytes + tail);

    LiveView* view = idleLiveView();
    QVERIFY(view);
    // Ten live polls first, so a refused log can be seen to leave the live history shown.
    feed(*view, 0, 10);
    int asked = 0;
    // Counts the dialogs and gives the path only for an Open choice, so any other kind of dialog
    // gets no name.
    setFileNameHandler([&](QWidget*, FileChoice choice, const QString&, const QString&) {
        ++asked;
        return choice == FileChoice::Open ? path : QString();
    });
    view->findChild<QPushButton*>(QStringLiteral("openLog"))->click();
    QCOMPARE(asked, 1);
    QCOMPARE(view->showingLog(), opens);
    const QStringList shown = m_bench->messages.texts();
    if (message.isEmpty()) {
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains(message) && shown.first().contains(path), qPrintable(shown.first()));
    }
    if (!opens) {
        QCOMPARE(view->shownSamples().size(), 10);
        return;
    }
    QCOMPARE(view->shownSamples().size(), polls);
    QVERIFY(view->findChild<QPushButton*>(QStringLiteral("backToLive"))->isVisibleTo(view));
    // The whole log, summed up and drawn as the polls would be.
    QCOMPARE(view->visibleRange(), std::make_pair(kMorning.toMSecsSinceEpoch(), kMorning.addSecs(2999).toMSecsSinceEpoch()));
    QCOMPARE(summaryCell(*view, 0, 4), QStringLiteral("3000"));
    // Only seconds 0 to 59 fall inside 3000 s, which gives 60 errors and, below, a single piece
    // for CH5.
    QCOMPARE(summaryCell(*view, 4, 5), QStringLiteral("60"));
    // CH1's peak of 60.0 at 600 s lies inside the log.
    QCOMPARE(summaryCell(*view, 0, 3), QStringLiteral("60.0"));
    QCOMPARE(view->channelSegments(4).size(), 1);
    QVERIFY(!view->errorMarks().isEmpty());
    // A zoom into it, and its picture.
    view->setVisibleRange(kMorning.addSecs(100).toMSecsSinceEpoch(), kMorning.addSecs(199).toMSecsSinceEpoch());
    // 100 s to 199 s, both ends included, gives 100 polls. The points drawn past the edges are not
    // counted.
    QCOMPARE(summaryCell(*view, 0, 4), QStringLiteral("100"));
    QVERIFY(view->exportPicture(m_dir.filePath(QStringLiteral("log.png"))));

    // Polls that come meanwhile go to the live history, not into the log.
    feed(*view, 10, 20);
    QCOMPARE(view->shownSamples().size(), polls);
    // 10 polls from before plus the 10 fed while the log was shown.
    QCOMPARE(view->log().samples().size(), 20);
    view->findChild<QPushButton*>(QStringLiteral("backToLive"))->click();
    QVERIFY(!view->showingLog());
    QVERIFY(view->following());
    // Going back shows the live history again, with its 20 samples.
    QCOMPARE(view->shownSamples().size(), 20);
}

// Looking at yesterday's log does not stop today's burn-in.
void tst_LiveView::pollingGoesOnBehindAnOpenLog()
{
    const QString path = m_dir.filePath(QStringLiteral("yesterday.csv"));
    QByteArray bytes = (temperatureCsvHeader() + QLatin1Char('\n')).toUtf8();
    for (int second = 0; second < 100; ++second)
        bytes += (temperatureCsvRow(kMorning.addSecs(second), registersAt(second)) + QLatin1Char('\n')).toUtf8();
    writeFile(path, bytes);

    LiveView* view = openLiveView();
    QVERIFY(view);
    const QString recording = m_dir.filePath(QStringLiteral("today.csv"));
    // Recording starts with no event processing after the view opens, so each poll the log counts
    // becomes a row.
    QVERIFY(view->startRecording(recording));
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    // The log opens while the polling and the recording go on.
    QVERIFY(view->openLog(path));
    const int before = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= before + 3, 20000);
    QVERIFY(view->polling());
    QCOMPARE(view->shownSamples().size(), 100);
    // The last channel's count is the log's 100, not the live polls'.
    QCOMPARE(summaryCell(*view, 9, 4), QStringLiteral("100"));
    view->stopRecording();
    // One row for each poll since the view opened, including those made while the log was shown.
    QCOMPARE(linesOf(recording).size() - 1, view->log().counters().polls);
}

void tst_LiveView::aPictureThatCannotBeSavedKeepsTheOldOne_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("syncError");
    // No room at all.
    QTest::newRow("a full disk") << qint64(0) << 0;
    // Room for 2000 bytes, so the write fails part-way through.
    QTest::newRow("a disk that fills up half-way") << qint64(2000) << 0;
    // Unlimited room, but the final sync fails with ENOSPC.
    QTest::newRow("a disk that fails the sync") << FakeDisk::kUnlimited << ENOSPC;
}

void tst_LiveView::aPictureThatCannotBeSavedKeepsTheOldOne()
{
    QFETCH(qint64, room);
    QFETCH(int, syncError);
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    const QString path = m_dir.filePath(QStringLiteral("kept.png"));
    QVERIFY(view->exportPicture(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray old = file.readAll();
    file.close();

    {
        // Scoped, so the failing disk applies to the second export only and no longer applies when
        // the file is read back.
        FakeDisk disk(room, ENOSPC, syncError);
        QVERIFY(!view->exportPicture(path));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The old picture is byte for byte what it was before the failed export.
    QCOMPARE(file.readAll(), old);
    QCOMPARE(m_bench->messages.shown.size(), 1);
    // The system's words as Qt gives them, in the window's language.
    QVERIFY2(m_bench->messages.shown.first().text.contains(qt_error_string(ENOSPC)),
             qPrintable(m_bench->messages.shown.first().text));
}

void tst_LiveView::pollsOnRealLines_data()
{
    QTest::addColumn<int>("turnaroundMs");
    QTest::addColumn<int>("adapterLatencyMs");
    QTest::addColumn<bool>("echo");
    QTest::newRow("behind a 16 ms adapter") << 3 << 16 << false;
    QTest::newRow("a module answering after 60 ms") << 60 << 0 << false;
    QTest::newRow("a 2-wire adapter that echoes") << 3 << 0 << true;
    QTest::newRow("all three") << 60 << 16 << true;
}

// Every poll answered with the module's values: none taken from an echo, none from a late reply.
void tst_LiveView::pollsOnRealLines()
{
    QFETCH(int, turnaroundMs);
    QFETCH(int, adapterLatencyMs);
    QFETCH(bool, echo);
    SimOptions options;
    options.turnaroundMs = turnaroundMs;
    options.adapterLatencyMs = adapterLatencyMs;
    options.echo = echo;
    // A bench made from this row's options replaces init's.
    m_bench = std::make_unique<VirtualBench>(options);
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    for (int channel = 0; channel < kChannelCount; ++channel)
        m_bench->module.setReg(kTemperatures + channel, quint16(300 + channel));

    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 6, 30000);
    view->setPaused(true);
    const LineCounters& counts = view->log().counters();
    // Every poll was answered: neither an echo nor a late reply cost a poll.
    QCOMPARE(counts.answered, counts.polls);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ChannelStats stats = view->log().channel(channel);
        // With the minimum and maximum both at the register's value, no answered poll took its
        // values from an echo or from an earlier reply.
        QCOMPARE(stats.minTenths, 300 + channel);
        QCOMPARE(stats.maxTenths, 300 + channel);
    }
    // The engine must have found the echo exactly when the adapter was told to make one.
    QCOMPARE(m_bench->window->engine()->lineEchoes(), echo);
}

QTEST_MAIN(tst_LiveView)
#include "tst_liveview.moc"
