// SPDX-License-Identifier: GPL-3.0-or-later
// The search for modules against the virtual module on a pseudo-terminal: a module at a format
// other than the first tried is found there with its station; several modules answering station 0
// at once make the search ask the stations one by one; nothing but identity reads goes on the line;
// and the port is left at its own format for whoever shares it.
//
// A pseudo-terminal cannot carry even parity: the port refuses it, and a module set to EVEN answers
// a master set to NONE, so such a module is found as 8N1. Odd parity and two stop bits are seen.

#include "ccomm.h"
#include "codetables.h"
#include "fakeseriallib.h"
#include "framecodec.h"
#include "modulescanner.h"
#include "porttable.h"
#include "qtseriallib.h"
#include "scanplan.h"
#include "virtualmodule.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace trm;

namespace {

constexpr int kPort = 5;

// Every frame the virtual module took up, whether it answered, ignored it or heard it at another format.
struct FrameLog {
    QMutex mutex;
    QList<QByteArray> frames;

    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            static const QRegularExpression frame(QStringLiteral("^(?:received|ignored \\(.*\\)): ([0-9A-F ]+)$"));
            const QRegularExpressionMatch m = frame.match(line);
            if (!m.hasMatch())
                return;
            QMutexLocker lock(&mutex);
            frames.append(GetByteArrForHexString(m.captured(1).trimmed(), QStringLiteral(" ")));
        };
    }
    QList<QByteArray> all()
    {
        QMutexLocker lock(&mutex);
        return frames;
    }
};

SimOptions moduleAt(int baud, int parity, int stop, int station, QList<int> alsoStations = {})
{
    SimOptions options;
    options.baudCode = *moduleBaudCode(baud);
    options.parityCode = parity;
    options.stopCode = stop == 2 ? StopTwo : StopOne;
    options.station = station;
    options.alsoStations = alsoStations;
    return options;
}

ScanSettings settingsFor(QList<LineFormat> formats)
{
    ScanSettings settings;
    settings.formats = formats;
    settings.sweepStations = allScanStations();
    settings.probe = identityProbe;
    // Generous: other builds share the machine, and a reply after its time-out is a miss.
    settings.marginMs = 150;
    return settings;
}

// The module on its pty, opened at 9600 8N1 by a cComm through the Qt backend, a master on it.
struct Line {
    FrameLog log;
    std::unique_ptr<VirtualModule> module;
    std::unique_ptr<QtSerialLib> serial;
    std::unique_ptr<cComm> comm;
    std::unique_ptr<ModbusMaster> master;
    QTimer pollTimer;

    bool open(SimOptions options, QString* error)
    {
        options.log = log.sink();
        module = std::make_unique<VirtualModule>(options);
        if (!module->start(error))
            return false;
        PortTable ports;
        ports.assign(kPort, module->devicePath());
        serial = std::make_unique<QtSerialLib>(ports);
        comm = std::make_unique<cComm>(*serial);
        comm->InitObject(&pollTimer);
        if (comm->OpenComm(kPort, 9600, 0, 0) != 0) {
            *error = QStringLiteral("the pty did not open");
            return false;
        }
        master = std::make_unique<ModbusMaster>(*comm);
        return true;
    }

    // Nothing went on the line but the identity read, at any station. The module tells frames apart
    // by silence at its own rate, so probes sent closer together than that reach it as one block.
    bool onlyIdentityReads()
    {
        for (const QByteArray& block : log.all()) {
            if (block.isEmpty() || block.size() % 8 != 0)
                return false;
            for (qsizetype at = 0; at < block.size(); at += 8) {
                const QByteArray frame = block.mid(at, 8);
                if (frame != identityProbe(quint8(frame.at(0))).frame)
                    return false;
            }
        }
        return true;
    }
};

// A module at one line mode whose first answer comes so late that the master has already moved the
// line to the next format when it arrives; later questions at its own mode it answers at once.
class LateFirstAnswer : public FakeSerialLib {
public:
    explicit LateFirstAnswer(int modeOfModule) : m_modeOfModule(modeOfModule) {}

    int sio_ioctl(int port, int baudCode, int mode) override
    {
        const int result = FakeSerialLib::sio_ioctl(port, baudCode, mode);
        m_mode = mode;
        if (!m_held.isEmpty())
            queueRead(std::exchange(m_held, {}));
        return result;
    }
    int sio_write(int port, const char* buf, int len) override
    {
        const int result = FakeSerialLib::sio_write(port, buf, len);
        const QByteArray request(buf, len);
        if (m_mode != m_modeOfModule || request.size() != 8 || (request.at(0) != 0 && request.at(0) != kStation))
            return result;
        QByteArray answer;
        answer.append(char(kStation)).append(char(0x03)).append(char(0x02));
        appendWord(answer, 4242);
        if (m_answered++ == 0)
            m_held = withCRC(answer);
        else
            queueRead(withCRC(answer));
        return result;
    }

    static constexpr quint8 kStation = 9;

private:
    int m_modeOfModule;
    int m_mode = -1;
    int m_answered = 0;
    QByteArray m_held;
};

} // namespace

class tst_ModuleScanner : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { m_line.reset(); }

    void findsTheModuleAtItsFormat_data();
    void findsTheModuleAtItsFormat();
    void aCollisionAtStationZeroSweepsTheStations_data();
    void aCollisionAtStationZeroSweepsTheStations();
    void aStationListIsAskedAtEveryFormat();
    void aLateReplyInASweepCountsForItsStation();
    void nothingAnsweringFindsNothing();
    void anAnswerLandingBetweenFormatsIsNotLost();
    void thePortGetsItsOwnFormatBack();
    void aCancelledSearchEndsEarly();

private:
    Line& line(const SimOptions& options)
    {
        m_line = std::make_unique<Line>();
        QString error;
        if (!m_line->open(options, &error))
            qFatal("%s", qPrintable(error));
        return *m_line;
    }

    std::unique_ptr<Line> m_line;
};

void tst_ModuleScanner::findsTheModuleAtItsFormat_data()
{
    QTest::addColumn<SimOptions>("module");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<LineFormat>("expected");

    const QList<int> all = scanRates();
    QTest::newRow("19200 8O2, station 7: the 12th format tried")
        << moduleAt(19200, ParityOdd, 2, 7) << all << LineFormat{19200, DataBits::Eight, Parity::Odd, StopBits::Two};
    QTest::newRow("115200 8N2, station 1") << moduleAt(115200, ParityNone, 2, 1) << all << LineFormat{115200, DataBits::Eight, Parity::None, StopBits::Two};
    QTest::newRow("9600 8O1, station 247: the highest a device may have")
        << moduleAt(9600, ParityOdd, 1, 247) << all << LineFormat{9600, DataBits::Eight, Parity::Odd, StopBits::One};
    QTest::newRow("1200 8N1, station 12: a slow rate late in the order")
        << moduleAt(1200, ParityNone, 1, 12) << QList<int>{9600, 1200} << LineFormat{1200, DataBits::Eight, Parity::None, StopBits::One};
    // The pty drops the parity-enable flag: an EVEN module answers the 8N1 probe first.
    QTest::newRow("38400 8E1 is seen as 8N1 on a pty")
        << moduleAt(38400, ParityEven, 1, 3) << QList<int>{38400} << LineFormat{38400, DataBits::Eight, Parity::None, StopBits::One};
}

void tst_ModuleScanner::findsTheModuleAtItsFormat()
{
    QFETCH(SimOptions, module);
    QFETCH(QList<int>, rates);
    QFETCH(LineFormat, expected);
    module.identity = 4242;
    Line& l = line(module);
    ModuleScanner scanner(*l.master);
    QSignalSpy found(&scanner, &ModuleScanner::found);

    const ScanSettings settings = settingsFor(scanFormats(rates, scanCharacterFormats()));
    const ScanResult result = scanner.run(settings);

    QCOMPARE(result.finds.size(), 1);
    const ScanFind& find = result.finds.first();
    QCOMPARE(find.format, expected);
    QCOMPARE(int(find.station), module.station);
    QCOMPARE(find.reply.registers(), QList<quint16>{4242});
    QCOMPARE(found.size(), 1);
    QVERIFY(result.garbles.isEmpty());
    // It stopped at the format that answered: one probe for each format up to it, skipped ones aside.
    const int position = int(settings.formats.indexOf(expected));
    QCOMPARE(result.probes + result.refusedFormats.size(), position + 1);
    QVERIFY(l.onlyIdentityReads());
}

void tst_ModuleScanner::aCollisionAtStationZeroSweepsTheStations_data()
{
    QTest::addColumn<QList<int>>("alsoStations");
    QTest::addColumn<int>("corruptedReplies");
    QTest::addColumn<QList<int>>("expectedStations");

    // Two or three replies run together: more bytes than one reply.
    QTest::newRow("modules at 5 and 3") << QList<int>{3} << 0 << QList<int>{3, 5};
    QTest::newRow("modules at 5, 1 and 20") << QList<int>{1, 20} << 0 << QList<int>{1, 5, 20};
    // One reply of the right size with a bad CRC is garbled too.
    QTest::newRow("one module, its reply to station 0 spoiled") << QList<int>{} << 1 << QList<int>{5};
}

void tst_ModuleScanner::aCollisionAtStationZeroSweepsTheStations()
{
    QFETCH(QList<int>, alsoStations);
    QFETCH(int, corruptedReplies);
    QFETCH(QList<int>, expectedStations);
    Line& l = line(moduleAt(9600, ParityNone, 1, 5, alsoStations));
    l.module->corruptCrc(corruptedReplies);
    ModuleScanner scanner(*l.master);

    ScanSettings settings = settingsFor(scanFormats({9600, 19200}, {LineFormat{0, DataBits::Eight, Parity::None, StopBits::One}}));
    settings.sweepStations = {1, 2, 3, 4, 5, 6, 20, 21};
    const ScanResult result = scanner.run(settings);

    QList<int> stations;
    for (const ScanFind& find : result.finds) {
        QCOMPARE(find.format, (LineFormat{9600, DataBits::Eight, Parity::None, StopBits::One}));
        stations.append(find.station);
    }
    QCOMPARE(stations, expectedStations);
    QCOMPARE(result.garbles.size(), 1);
    QCOMPARE(int(result.garbles.first().station), 0);
    // The probe at station 0, then the sweep; the search stops after the format that answered.
    QCOMPARE(result.probes, 1 + int(settings.sweepStations.size()));
    QVERIFY(l.onlyIdentityReads());
}

void tst_ModuleScanner::aStationListIsAskedAtEveryFormat()
{
    Line& l = line(moduleAt(19200, ParityNone, 1, 4, {2}));
    ModuleScanner scanner(*l.master);
    ScanSettings settings = settingsFor(scanFormats({9600, 19200}, {LineFormat{0, DataBits::Eight, Parity::None, StopBits::One}}));
    settings.stations = {1, 2, 3, 4};

    const ScanResult result = scanner.run(settings);

    QCOMPARE(result.finds.size(), 2);
    QCOMPARE(int(result.finds.at(0).station), 2);
    QCOMPARE(int(result.finds.at(1).station), 4);
    QCOMPARE(result.finds.at(1).reply.registers(), QList<quint16>{12345});
    QCOMPARE(result.probes, 8);
    // No probe at station 0: every frame names one of the stations asked.
    for (const QByteArray& frame : l.log.all())
        QVERIFY2(frame.at(0) >= 1 && frame.at(0) <= 4, qPrintable(GetHEXString(frame)));
    QVERIFY(l.onlyIdentityReads());
}

void tst_ModuleScanner::aLateReplyInASweepCountsForItsStation()
{
    Line& l = line(moduleAt(9600, ParityNone, 1, 2));
    ModuleScanner scanner(*l.master);
    ScanSettings settings = settingsFor({{9600, DataBits::Eight, Parity::None, StopBits::One}});
    settings.stations = {2, 3, 4};
    // The reply to station 2 comes well into the time-out of the probe to station 3.
    const int timeoutMs = ModuleScanner::probeTimeoutMs(settings.formats.first(), identityProbe(2), settings.marginMs,
                                                        kUsualAdapterLatencyMs);
    l.module->delayReplies(timeoutMs + 60);

    const ScanResult result = scanner.run(settings);

    QCOMPARE(result.finds.size(), 1);
    QCOMPARE(int(result.finds.first().station), 2);
    QCOMPARE(result.finds.first().reply.registers(), QList<quint16>{12345});
    QVERIFY(result.garbles.isEmpty());
}

// The answer comes after the probe's wait, in the moment the line is set to the next format; the
// master throws it away before its next request, as any late reply. The search still asks again and
// finds the module at the format it was probed at.
void tst_ModuleScanner::anAnswerLandingBetweenFormatsIsNotLost()
{
    const LineFormat own{9600, DataBits::Eight, Parity::None, StopBits::One};
    const LineFormat next{9600, DataBits::Eight, Parity::Odd, StopBits::One};
    LateFirstAnswer serial(*own.serialLineMode());
    cComm comm(serial);
    QTimer pollTimer;
    comm.InitObject(&pollTimer);
    QCOMPARE(comm.OpenComm(kPort, 9600, 0, 0), 0);
    ModbusMaster master(comm);
    ModuleScanner scanner(master);
    ScanSettings settings = settingsFor({own, next});
    settings.marginMs = 0;

    const ScanResult result = scanner.run(settings);

    QCOMPARE(result.finds.size(), 1);
    QCOMPARE(result.finds.first().format, own);
    QCOMPARE(int(result.finds.first().station), int(LateFirstAnswer::kStation));
    QCOMPARE(result.finds.first().reply.registers(), QList<quint16>{4242});
}

void tst_ModuleScanner::nothingAnsweringFindsNothing()
{
    Line& l = line(moduleAt(57600, ParityOdd, 1, 1));
    ModuleScanner scanner(*l.master);
    const ScanSettings settings = settingsFor(scanFormats({9600, 4800}, scanCharacterFormats()));

    const ScanResult result = scanner.run(settings);

    QVERIFY(result.finds.isEmpty());
    QVERIFY(result.garbles.isEmpty());
    QVERIFY(!result.portLost && !result.cancelled);
    QCOMPARE(result.probes + result.refusedFormats.size(), settings.formats.size());
    QVERIFY(l.onlyIdentityReads());
}

void tst_ModuleScanner::thePortGetsItsOwnFormatBack()
{
    // The port is open at 9600 8N1, where the module is; the search looks elsewhere.
    Line& l = line(moduleAt(9600, ParityNone, 1, 6));
    ModuleScanner scanner(*l.master);
    const ScanResult result = scanner.run(settingsFor({{115200, DataBits::Eight, Parity::Odd, StopBits::Two}, {38400, DataBits::Eight, Parity::Odd, StopBits::One}}));
    QVERIFY(result.finds.isEmpty());
    QCOMPARE(result.probes, 2);

    // The next request of another client goes out at the port's own format.
    QCOMPARE(l.serial->sio_getbaud(kPort), 9600);
    ModbusClient client(*l.master);
    const ExchangeResult after = client.transact(identityProbe(6));
    QVERIFY2(after.reply.isAnswer(), qPrintable(replyErrorText(after.reply)));
}

void tst_ModuleScanner::aCancelledSearchEndsEarly()
{
    Line& l = line(moduleAt(1200, ParityNone, 1, 1));
    ModuleScanner scanner(*l.master);
    connect(&scanner, &ModuleScanner::progress, &scanner, [&scanner](int done) {
        if (done == 2)
            scanner.cancel();
    });
    const ScanSettings settings = settingsFor(scanFormats(scanRates(), scanCharacterFormats()));

    const ScanResult result = scanner.run(settings);

    QVERIFY(result.cancelled);
    QVERIFY(result.finds.isEmpty());
    QVERIFY(result.probes >= 2 && result.probes < 6);
    QVERIFY(!scanner.busy());
}

QTEST_GUILESS_MAIN(tst_ModuleScanner)
#include "tst_modulescanner.moc"
