// SPDX-License-Identifier: GPL-3.0-or-later
// The live view on the real window and the virtual module over a pseudo-terminal, polling fast.

#include "ccomm.h"
#include "fakedisk.h"
#include "liveview.h"
#include "readings.h"
#include "registermap.h"
#include "virtualbench.h"

#include <QAction>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace trm;

Q_DECLARE_METATYPE(trm::LiveSample)

namespace {

const quint16 kTemperatures = registerBlock(Block::Temperature).base;

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class tst_LiveView : public QObject {
    Q_OBJECT

private slots:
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

private:
    // Opens the port, shows the live view at its fastest interval and returns it.
    LiveView* openLiveView();

    std::unique_ptr<VirtualBench> m_bench;
    QTemporaryDir m_dir;
};

void tst_LiveView::init()
{
    m_bench = std::make_unique<VirtualBench>();
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    for (int channel = 0; channel < kChannelCount; ++channel)
        m_bench->module.setReg(kTemperatures + channel, quint16(200 + channel));
}

void tst_LiveView::cleanup()
{
    setQuestionHandler({});
    m_bench.reset();
}

LiveView* tst_LiveView::openLiveView()
{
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
    m_bench->module.setReg(kTemperatures + 2, 0xF800);
    LiveView* view = openLiveView();
    QVERIFY(view);
    QVERIFY(view->polling());
    QCOMPARE(view->smallestIntervalMs(), 35); // 33 bytes at 9600 baud: 34.4 ms
    const QString path = m_dir.filePath(QStringLiteral("polls.csv"));
    QVERIFY(view->startRecording(path));
    QSignalSpy polled(view, &LiveView::polled);

    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 5, 20000);
    view->stopRecording();
    const QStringList lines = linesOf(path);
    QCOMPARE(lines.first(), temperatureCsvHeader());
    QCOMPARE(lines.size() - 1, polled.size());
    for (const QString& row : lines.mid(1)) {
        const QStringList cells = row.split(QLatin1Char(','));
        QCOMPARE(cells.size(), 11);
        QVERIFY(QDateTime::fromString(cells.at(0), Qt::ISODateWithMs).isValid());
        QCOMPARE(cells.at(1), QStringLiteral("20.0"));
        QCOMPARE(cells.at(3), QString()); // the sensor error
        QCOMPARE(cells.at(10), QStringLiteral("20.9"));
    }
    QCOMPARE(view->log().channel(0).last, 20.0);
    QVERIFY(view->log().counters().answered >= 5);
}

void tst_LiveView::aSensorErrorIsAGapAndMarked()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    m_bench->module.setReg(kTemperatures + 4, 0xF800);
    const int errorFrom = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= errorFrom + 3, 20000);
    m_bench->module.setReg(kTemperatures + 4, 204);
    const int backFrom = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= backFrom + 3, 20000);
    view->setPaused(true);

    // Two pieces of line with the error between them, never a point at -204.8.
    const QList<QLineSeries*> segments = view->channelSegments(4);
    QCOMPARE(segments.size(), 2);
    for (QLineSeries* segment : segments) {
        for (const QPointF& p : segment->points())
            QCOMPARE(p.y(), 20.4);
    }
    QVERIFY(!view->errorMarks().isEmpty());
    QCOMPARE(view->channelSegments(0).size(), 1);
}

void tst_LiveView::theWindowsButtonsTakeTheirTurn()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 2, 20000);
    m_bench->module.setReg(kTemperatures, 251);

    QSignalSpy handled(m_bench->window.get(), &frmMain::replyHandled);
    m_bench->window->findChild<QPushButton*>(QStringLiteral("Command41"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 20000);
    QCOMPARE(handledResult(handled.first()).reply.kind, ReplyKind::Answer);
    QCOMPARE(m_bench->window->findChild<QLineEdit*>(QStringLiteral("PT_T1"))->text(), QStringLiteral("25.1"));
    // Polling went on around the press.
    const int after = int(polled.size());
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() > after, 20000);
    QCOMPARE(view->log().counters().polls, view->log().counters().answered);
}

void tst_LiveView::closingThePortStopsPolling()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 20000);
    m_bench->window->cmdClosePort->click();
    QVERIFY(!view->polling());
    QVERIFY2(view->statusText().contains(QStringLiteral("串口已关闭")), qPrintable(view->statusText()));
}

void tst_LiveView::closingTheViewStopsPolling()
{
    LiveView* view = openLiveView();
    QVERIFY(view);
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 20000);
    view->close();
    QVERIFY(!view->polling());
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

    auto inject = [&](const std::function<void()>& fault, const std::function<int()>& count, int expected) {
        view->setPaused(true);
        fault();
        view->setPaused(false);
        QTRY_VERIFY_WITH_TIMEOUT(count() == expected, 30000);
        // Two clean polls after the fault: it is spent.
        const int answered = view->log().counters().answered;
        QTRY_VERIFY_WITH_TIMEOUT(view->log().counters().answered >= answered + 2, 30000);
    };
    inject([&] { m_bench->module.dropReplies(2); }, [&] { return view->log().counters().timeouts; }, 2);
    inject([&] { m_bench->module.corruptCrc(3); }, [&] { return view->log().counters().crcErrors; }, 3);
    inject([&] { m_bench->module.answerWithException(2, 1); }, [&] { return view->log().counters().exceptions; }, 1);
    view->setPaused(true);

    const LineCounters& c = view->log().counters();
    QCOMPARE(c.timeouts, 2);
    QCOMPARE(c.crcErrors, 3);
    QCOMPARE(c.exceptions, 1);
    QCOMPARE(c.other, 0);
    QCOMPARE(c.polls, c.answered + 6);
}

void tst_LiveView::anExistingFileIsAppendedOrReplaced_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<int>("answer"); // 0 append, 1 replace, -1 closed
    QTest::addColumn<bool>("starts");
    QTest::addColumn<QStringList>("kept"); // lines of the old file still there once a row was written

    const QString header = temperatureCsvHeader();
    const QString oldRow = QStringLiteral("2026-01-01T00:00:00.000Z,1.0,,,,,,,,,");
    QTest::newRow("append to a log") << header + "\n" + oldRow + "\n" << 0 << true << QStringList{header, oldRow};
    QTest::newRow("replace a log") << header + "\n" + oldRow + "\n" << 1 << true << QStringList{header};
    QTest::newRow("question closed") << header + "\n" + oldRow + "\n" << -1 << false << QStringList{header, oldRow};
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
    QFile::remove(path);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(existing.toUtf8());
    }
    int asked = 0;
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
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = rlim_t(size + 100);
    setrlimit(RLIMIT_FSIZE, &limit);
    QTRY_VERIFY_WITH_TIMEOUT(!view->recording(), 20000);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    QCOMPARE(m_bench->messages.shown.size(), 1);
    QVERIFY(m_bench->messages.shown.first().text.contains(path));
    // The system's own words, not "Unknown error".
    QVERIFY2(m_bench->messages.shown.first().text.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
             qPrintable(m_bench->messages.shown.first().text));
    const QStringList lines = linesOf(path);
    QVERIFY(lines.size() >= 3);
    for (const QString& row : lines.mid(1))
        QCOMPARE(row.split(QLatin1Char(',')).size(), 11);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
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
    const QString path = m_dir.filePath(QStringLiteral("unplugged %1.csv").arg(QTest::currentDataTag()));
    QVERIFY(view->startRecording(path));
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 3, 20000);
    if (replyAwaited) {
        // The next reply is held back: the far side closes while the poll waits for it.
        m_bench->module.delayReplies(60000);
        const quint64 received = m_bench->module.stats().framesReceived;
        QTRY_VERIFY_WITH_TIMEOUT(m_bench->module.stats().framesReceived > received, 20000);
    }
    m_bench->module.stop();

    QTRY_VERIFY_WITH_TIMEOUT(!view->polling(), 20000);
    QVERIFY2(view->statusText().contains(QStringLiteral("串口已断开")), qPrintable(view->statusText()));
    QVERIFY(m_bench->messages.texts().contains(QStringLiteral("串口已断开!")));
    QVERIFY(!m_bench->window->oComm->PortOpen());

    // Every row is a whole poll with its values; the poll that found the port gone is not one.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.endsWith('\n'));
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.first(), temperatureCsvHeader());
    QVERIFY(lines.size() >= 4);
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
    QVERIFY(image.width() > 100 && image.height() > 100);
}

void tst_LiveView::aPictureThatCannotBeSavedKeepsTheOldOne_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("syncError");
    QTest::newRow("a full disk") << qint64(0) << 0;
    QTest::newRow("a disk that fills up half-way") << qint64(2000) << 0;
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
        FakeDisk disk(room, ENOSPC, syncError);
        QVERIFY(!view->exportPicture(path));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
    QCOMPARE(m_bench->messages.shown.size(), 1);
    QVERIFY2(m_bench->messages.shown.first().text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(m_bench->messages.shown.first().text));
}

QTEST_MAIN(tst_LiveView)
#include "tst_liveview.moc"
