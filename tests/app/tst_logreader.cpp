// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a temperature log back: what the writers write loads as it was polled, a file that is no
// log is refused at the line where it stops being one, and a log cut off loads up to its last whole
// row.

#include "logreader.h"
#include "readings.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace trm;

// Declaring both enums as metatypes lets QTest::addColumn and QFETCH carry them as columns of the
// data table in files_data.
Q_DECLARE_METATYPE(trm::LogReading::Outcome)
Q_DECLARE_METATYPE(trm::LogReading::Fault)

namespace {

// Every accepted log starts with this header line. It is built from the same function the writers
// use, plus one LF.
const QByteArray kHeader = temperatureCsvHeader().toUtf8() + '\n';
// This row is whole: a time with milliseconds and an offset, then ten cells with one decimal each,
// the fourth left empty. The table rows below copy it with QByteArray(kRow) before replace(),
// because replace() changes the array it is called on.
const QByteArray kRow = "2026-03-07T14:23:17.250+08:00,20.0,20.1,,-0.5,100.0,0.0,33.3,44.4,55.5,66.6\n";

// Runs the device overload of readTemperatureLog on in-memory bytes, so the table rows need no
// files. The buffer has to be open for reading before the reader sees it.
LogReading readBytes(const QByteArray& bytes, SampleStore& into)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readTemperatureLog(buffer, into);
}

// Gives the instant as milliseconds since the epoch for a wall-clock time at a fixed UTC offset.
// For example, 14:23:17.250 at 8 * 3600 seconds is 06:23:17.250 UTC.
qint64 msAt(int year, int month, int day, int hour, int minute, int second, int ms, int offsetSeconds)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone(offsetSeconds)).toMSecsSinceEpoch();
}

} // namespace

class tst_LogReader : public QObject {
    Q_OBJECT

private slots:
    void files_data();
    void files();
    void whatTheRowsHold();
    void whatTheWritersWriteReadsBack();
    void aFileThatCannotBeOpened();
};

void tst_LogReader::files_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<LogReading::Outcome>("outcome");
    QTest::addColumn<LogReading::Fault>("fault");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<int>("cell");
    QTest::addColumn<qint64>("rows");

    using O = LogReading::Outcome;
    using F = LogReading::Fault;
    // All ten cells are empty, which whatTheRowsHold shows reading as NoAnswer and not as ten
    // sensor errors.
    const QByteArray row2 = "2026-03-07T14:23:18.250+08:00,,,,,,,,,,\n"; // a poll without an answer
    QTest::newRow("header only") << kHeader << O::Loaded << F::None << qint64(0) << 0 << qint64(0);
    // The header alone loads even without its final LF, so the line end is not part of what is
    // matched.
    QTest::newRow("header without its line end") << kHeader.chopped(1) << O::Loaded << F::None << qint64(0) << 0 << qint64(0);
    QTest::newRow("rows") << kHeader + kRow + row2 << O::Loaded << F::None << qint64(0) << 0 << qint64(2);
    QTest::newRow("CRLF line ends") << QByteArray(kHeader + kRow + row2).replace("\n", "\r\n") << O::Loaded << F::None
                                    << qint64(0) << 0 << qint64(2);

    QTest::newRow("empty file") << QByteArray() << O::Refused << F::Header << qint64(1) << 0 << qint64(0);
    QTest::newRow("another CSV") << QByteArray("a,b,c\n1,2,3\n") << O::Refused << F::Header << qint64(1) << 0 << qint64(0);
    // Bytes placed ahead of an otherwise valid header make the header check fail, so the match
    // starts at the file's first byte.
    QTest::newRow("a byte order mark") << "\xEF\xBB\xBF" + kHeader + kRow << O::Refused << F::Header << qint64(1) << 0 << qint64(0);
    QTest::newRow("a header cut off") << kHeader.left(12) << O::Refused << F::Header << qint64(1) << 0 << qint64(0);
    QTest::newRow("ten cells") << kHeader + kRow + "2026-03-07T14:23:18.250+08:00,1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0\n"
                               << O::Refused << F::CellCount << qint64(3) << 0 << qint64(1);
    QTest::newRow("twelve cells") << kHeader + kRow.chopped(1) + ",1.0\n" << O::Refused << F::CellCount << qint64(2) << 0 << qint64(0);
    // A blank line is not skipped: it counts as a line with the wrong number of cells.
    QTest::newRow("a blank line") << kHeader + kRow + "\n" + kRow << O::Refused << F::CellCount << qint64(3) << 0 << qint64(1);
    // A time without milliseconds or without its offset is refused at cell 1, the time cell.
    QTest::newRow("time without milliseconds") << kHeader + QByteArray(kRow).replace("17.250", "17") << O::Refused << F::Time
                                               << qint64(2) << 1 << qint64(0);
    QTest::newRow("time without its offset") << kHeader + QByteArray(kRow).replace("+08:00", "") << O::Refused << F::Time
                                             << qint64(2) << 1 << qint64(0);
    QTest::newRow("the 30th of February") << kHeader + kRow + QByteArray(kRow).replace("03-07", "02-30") << O::Refused
                                          << F::Time << qint64(3) << 1 << qint64(1);
    QTest::newRow("the 29th of February 2100") << kHeader + QByteArray(kRow).replace("2026-03-07", "2028-02-29")
                                                   + QByteArray(kRow).replace("2026-03-07", "2100-02-29")
                                               << O::Refused << F::Time << qint64(3) << 1 << qint64(1);
    QTest::newRow("25 o'clock") << kHeader + QByteArray(kRow).replace("T14", "T25") << O::Refused << F::Time << qint64(2) << 1
                                << qint64(0);
    // Values need exactly one decimal. ",20.15," sits in the third cell and ",100," in the sixth.
    QTest::newRow("two decimals") << kHeader + QByteArray(kRow).replace(",20.1,", ",20.15,") << O::Refused << F::Value
                                  << qint64(2) << 3 << qint64(0);
    QTest::newRow("no decimal") << kHeader + QByteArray(kRow).replace(",100.0,", ",100,") << O::Refused << F::Value << qint64(2)
                                << 6 << qint64(0);
    QTest::newRow("a word") << kHeader + QByteArray(kRow).replace(",66.6", ",open") << O::Refused << F::Value << qint64(2) << 11
                            << qint64(0);
    QTest::newRow("the error marker as a number") << kHeader + QByteArray(kRow).replace(",0.0,", ",-204.8,") << O::Refused
                                                  << F::Value << qint64(2) << 7 << qint64(0);
    // 3276.8 is 32768 tenths, one past the largest qint16. whatTheRowsHold shows that 3276.7 and
    // -3276.8 are accepted.
    QTest::newRow("beyond 16 bits") << kHeader + QByteArray(kRow).replace(",33.3,", ",3276.8,") << O::Refused << F::Value
                                    << qint64(2) << 8 << qint64(0);

    // A full disk or a power cut: the last row has no line end.
    QTest::newRow("last row cut off") << kHeader + kRow + row2 + kRow.left(40) << O::CutShort << F::None << qint64(4) << 0
                                      << qint64(2);
    // With an LF missing from the end, the reader reports CutShort at the unfinished line and
    // keeps the whole rows before it, even when the cut falls right after a comma.
    QTest::newRow("cut after a comma") << kHeader + kRow + kRow.left(kRow.lastIndexOf(',') + 1) << O::CutShort << F::None
                                       << qint64(3) << 0 << qint64(1);
    QTest::newRow("cut before the line end") << kHeader + kRow + kRow.chopped(1) << O::CutShort << F::None << qint64(3) << 0
                                             << qint64(1);
    // Zero bytes padding the file after the last whole row are read as a cut, not as a malformed
    // line.
    QTest::newRow("zero bytes after the last row") << kHeader + kRow + QByteArray(4096, '\0') << O::CutShort << F::None
                                                   << qint64(3) << 0 << qint64(1);
}

// Besides the LogReading fields, this compares the store's size with rows. A refused or cut read
// therefore leaves the rows read before the stop in the store.
void tst_LogReader::files()
{
    QFETCH(QByteArray, bytes);
    QFETCH(LogReading::Outcome, outcome);
    QFETCH(LogReading::Fault, fault);
    QFETCH(qint64, line);
    QFETCH(int, cell);
    QFETCH(qint64, rows);

    SampleStore store;
    const LogReading read = readBytes(bytes, store);
    QCOMPARE(read.outcome, outcome);
    QCOMPARE(read.fault, fault);
    QCOMPARE(read.line, line);
    QCOMPARE(read.cell, cell);
    QCOMPARE(read.rows, rows);
    QCOMPARE(store.size(), rows);
}

// The three rows are at +08:00, Z and -05:30, and each is stored as the same UTC milliseconds that
// msAt computes. Cell values are stored as signed tenths.
void tst_LogReader::whatTheRowsHold()
{
    SampleStore store;
    const QByteArray bytes = kHeader + kRow + "2026-03-07T06:23:18.000Z,,,,,,,,,,\n"
        + "2026-03-07T01:23:18.999-05:30,-3276.8,3276.7,-0.1,0.1,,,,,,-12.3\n";
    QCOMPARE(readBytes(bytes, store).outcome, LogReading::Outcome::Loaded);
    QCOMPARE(store.timeAt(0), msAt(2026, 3, 7, 14, 23, 17, 250, 8 * 3600));
    QCOMPARE(store.timeAt(1), msAt(2026, 3, 7, 6, 23, 18, 0, 0));
    QCOMPARE(store.timeAt(2), msAt(2026, 3, 7, 1, 23, 18, 999, -(5 * 3600 + 1800)));

    // 20.0 becomes 200 and 20.1 becomes 201. The empty fourth cell is SensorError with 0, and -0.5
    // becomes -5.
    const QList<Reading> first = {{ReadingState::Value, 200}, {ReadingState::Value, 201}, {ReadingState::SensorError, 0},
                                  {ReadingState::Value, -5}};
    for (int c = 0; c < first.size(); ++c)
        QCOMPARE(store.reading(0, c), first.at(c));
    // A row where every cell is empty gives NoAnswer in all ten cells, unlike the single empty
    // cell above.
    for (int c = 0; c < 10; ++c)
        QCOMPARE(store.reading(1, c).state, ReadingState::NoAnswer);
    // Both ends of the qint16 range load: -3276.8 becomes -32768 and 3276.7 becomes 32767.
    QCOMPARE(store.reading(2, 0), (Reading{ReadingState::Value, -32768}));
    QCOMPARE(store.reading(2, 1), (Reading{ReadingState::Value, 32767}));
    QCOMPARE(store.reading(2, 5).state, ReadingState::SensorError);
    QCOMPARE(store.reading(2, 9), (Reading{ReadingState::Value, -123}));
}

// Rows as temperatureCsvRow() writes them, in several zones and over more than the reader's buffer,
// read back to the same times and readings.
void tst_LogReader::whatTheWritersWriteReadsBack()
{
    // The fixed seed makes a failing run produce the same bytes again.
    QRandomGenerator random(4821);
    QByteArray bytes = kHeader;
    QList<std::pair<qint64, QList<quint16>>> written;
    const QList<QTimeZone> zones = {QTimeZone(0), QTimeZone(8 * 3600), QTimeZone(-(3 * 3600 + 1800)), QTimeZone::systemTimeZone()};
    qint64 at = msAt(2026, 12, 31, 23, 59, 0, 0, 0);
    // Rows are added until the data passes 3 * 2^20 bytes.
    while (bytes.size() < 3 * (1 << 20)) {
        QList<quint16> registers;
        // kind is 0 about once in 50. Then no register is picked, and the row is written from an
        // empty list.
        const int kind = random.bounded(50);
        for (int c = 0; kind != 0 && c < 10; ++c) {
            // One pick in eight is 0xF800, one in eight is 0x7FFF or 0x8000, and the rest are any
            // 16-bit value.
            const int pick = random.bounded(8);
            registers << (pick == 0 ? quint16(0xF800) : pick == 1 ? quint16(random.bounded(2) ? 0x7FFF : 0x8000)
                                                                   : quint16(random.bounded(0x10000)));
        }
        // bounded(1, 2000) excludes 2000, so times rise strictly by 1 to 1999 ms per row.
        at += random.bounded(1, 2000);
        written.append({at, registers});
        // The same instant is written in one of four zones, one of them the system zone. The
        // reader must recover the instant whatever offset the row carries.
        const QDateTime time = QDateTime::fromMSecsSinceEpoch(at, zones.at(random.bounded(int(zones.size()))));
        bytes += (temperatureCsvRow(time, registers) + QLatin1Char('\n')).toUtf8();
    }

    // The bytes are written to a real file to exercise the path overload. The inner scope closes
    // the QFile before the read.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("burn-in.csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    SampleStore store;
    const LogReading read = readTemperatureLog(path, store);
    QCOMPARE(read.outcome, LogReading::Outcome::Loaded);
    QCOMPARE(read.rows, written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        QCOMPARE(store.timeAt(i), written.at(i).first);
        const QList<quint16>& registers = written.at(i).second;
        // Every cell empty reads as a poll without an answer, even where ten sensors failed at once.
        const bool noAnswer = registers.count(quint16(0xF800)) == registers.size();
        for (int c = 0; c < 10; ++c) {
            const Reading r = store.reading(i, c);
            if (noAnswer)
                QCOMPARE(r.state, ReadingState::NoAnswer);
            else if (registers.at(c) == 0xF800)
                QCOMPARE(r.state, ReadingState::SensorError);
            else
                QCOMPARE(r, (Reading{ReadingState::Value, qint16(registers.at(c))}));
        }
    }
}

// A file name that does not exist in a fresh temporary directory must give Unreadable with a
// non-empty error text.
void tst_LogReader::aFileThatCannotBeOpened()
{
    QTemporaryDir dir;
    SampleStore store;
    const LogReading read = readTemperatureLog(dir.filePath(QStringLiteral("missing.csv")), store);
    QCOMPARE(read.outcome, LogReading::Outcome::Unreadable);
    QVERIFY(!read.error.isEmpty());
}

// The log reader needs no QApplication, so the appless main is enough.
QTEST_APPLESS_MAIN(tst_LogReader)
#include "tst_logreader.moc"
