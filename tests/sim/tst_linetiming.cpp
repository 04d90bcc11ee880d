// SPDX-License-Identifier: GPL-3.0-or-later
// When the module's bytes reach the master's program, straight through and through a USB adapter's
// latency timer, reckoned without a line.

#include "linetiming.h"

#include <QTest>

using namespace trm;
using namespace std::chrono_literals;

// These registrations let both lists serve as QTest data columns.
Q_DECLARE_METATYPE(QList<trm::LineBurst>)
Q_DECLARE_METATYPE(QList<trm::Handover>)

namespace {

// n bytes that differ from their neighbours, so that a byte out of place shows.
QByteArray bytes(int n, char first = 'a')
{
    // The byte at position i is first plus i modulo 26, so the letters cycle: bytes(3) is "abc",
    // and the 27th byte wraps back to 'a'.
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out.append(char(first + i % 26));
    return out;
}

// kEcho is "ABCDEFGH" (8 bytes) and kReply is "abcdefg" (7 bytes). The different cases keep an
// echo and a reply apart in a failure message.
const QByteArray kEcho = bytes(8, 'A');
const QByteArray kReply = bytes(7, 'a');

// On the wire at one byte per ms.
LineBurst wire(std::chrono::milliseconds gap, const QByteArray& b)
{
    // A byte counts as in when its millisecond ends. For example, wire(3ms, kReply) starts at 3 ms
    // and has its seventh byte in at 10 ms.
    return {gap, b, 1ms};
}

// Already at the adapter when the request has gone.
LineBurst echoOf(const QByteArray& b)
{
    // With no gap and no byte time, the whole echo is in at 0 ms.
    return {0ms, b, 0ms};
}

} // namespace

class tst_LineTiming : public QObject {
    Q_OBJECT

private slots:
    void handovers_data();
    void handovers();
};

void tst_LineTiming::handovers_data()
{
    QTest::addColumn<QList<LineBurst>>("bursts");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<QList<Handover>>("expected");

    // The reply's seventh byte is in at 3 + 7 = 10 ms, and with no latency it is handed over then.
    QTest::newRow("straight through: a reply whole once its last byte is in")
        << QList<LineBurst>{wire(3ms, kReply)} << 0 << QList<Handover>{{10ms, kReply}};
    QTest::newRow("straight through: the echo at once, the reply after its turnaround")
        << QList<LineBurst>{echoOf(kEcho), wire(3ms, kReply)} << 0 << QList<Handover>{{0ms, kEcho}, {10ms, kReply}};
    // The first four bytes are in at 3 + 4 = 7 ms. The rest come after a 50 ms gap, so they are in
    // at 57 + 3 = 60 ms.
    QTest::newRow("straight through: a split reply keeps its pieces and gaps")
        << QList<LineBurst>{wire(3ms, kReply.left(4)), wire(50ms, kReply.mid(4))} << 0
        << QList<Handover>{{7ms, kReply.left(4)}, {60ms, kReply.mid(4)}};

    QTest::newRow("latency 16: the reply 16 ms after its last byte")
        << QList<LineBurst>{wire(3ms, kReply)} << 16 << QList<Handover>{{26ms, kReply}};
    // The echo is in at 0 ms and the reply's first byte at 4 ms. That 4 ms quiet is under 16, so
    // both wait for 16 ms after the reply's last byte at 10 ms, giving 26 ms.
    QTest::newRow("latency 16: echo and a reply 3 ms later in one piece")
        << QList<LineBurst>{echoOf(kEcho), wire(3ms, kReply)} << 16 << QList<Handover>{{26ms, kEcho + kReply}};
    // Here the 4 ms quiet exceeds the 2 ms latency, so the echo goes at 0 + 2 ms and the reply at
    // 10 + 2 ms.
    QTest::newRow("latency 2: the echo goes before a reply 3 ms later")
        << QList<LineBurst>{echoOf(kEcho), wire(3ms, kReply)} << 2 << QList<Handover>{{2ms, kEcho}, {12ms, kReply}};
    // A packet is handed over as soon as its 62nd byte is in, at 62 ms and 124 ms. The last 7
    // bytes are in at 131 ms and go 16 ms later, at 147 ms.
    QTest::newRow("latency 16: 131 bytes, a packet at each 62nd byte, the rest after the quiet")
        << QList<LineBurst>{wire(0ms, bytes(131))} << 16
        << QList<Handover>{{62ms, bytes(131).left(62)}, {124ms, bytes(131).mid(62, 62)}, {147ms, bytes(131).mid(124)}};
    QTest::newRow("latency 16: an echo of 70 bytes, a packet at once, the rest after the quiet")
        << QList<LineBurst>{echoOf(bytes(70, 'A'))} << 16
        << QList<Handover>{{0ms, bytes(70, 'A').left(62)}, {16ms, bytes(70, 'A').mid(62)}};
    // "ab" is in by 2 ms and "c" at 13 ms, an 11 ms quiet, so they join. "d" is in at 14 ms and
    // "e" at 35 ms, a 21 ms quiet, so they split. The handovers fall at 14 + 16 and 36 + 16 ms.
    QTest::newRow("latency 16: a 10 ms gap is bridged, a 20 ms gap is not")
        << QList<LineBurst>{wire(0ms, "ab"), wire(10ms, "cd"), wire(20ms, "ef")} << 16
        << QList<Handover>{{30ms, "abcd"}, {52ms, "ef"}};
    // "ab" is in at 2 ms and "c" at 18 ms, exactly when the timer fires. The tie goes to the
    // timer, so "ab" leaves alone at 18 ms and "cd" at 19 + 16 ms.
    QTest::newRow("latency 16: a gap of exactly 16 ms ends the piece")
        << QList<LineBurst>{wire(0ms, "ab"), wire(15ms, "cd")} << 16 << QList<Handover>{{18ms, "ab"}, {35ms, "cd"}};

    QTest::newRow("nothing sent") << QList<LineBurst>{} << 16 << QList<Handover>{};
    // The empty burst adds its 5 ms, so the reply starts at 8 ms and is in at 15 ms.
    QTest::newRow("empty bursts still take their gap")
        << QList<LineBurst>{wire(5ms, {}), wire(3ms, kReply)} << 0 << QList<Handover>{{15ms, kReply}};
}

void tst_LineTiming::handovers()
{
    QFETCH(QList<LineBurst>, bursts);
    QFETCH(int, latencyMs);
    QFETCH(QList<Handover>, expected);
    const QList<Handover> got = trm::handovers(bursts, std::chrono::milliseconds(latencyMs));
    // Each handover is rendered as its time count and its bytes, so a mismatch prints both whole
    // sequences side by side.
    QStringList gotText, expectedText;
    for (const Handover& h : got)
        gotText << QStringLiteral("%1us:%2").arg(h.at.count()).arg(QString::fromLatin1(h.bytes));
    for (const Handover& h : expected)
        expectedText << QStringLiteral("%1us:%2").arg(h.at.count()).arg(QString::fromLatin1(h.bytes));
    QCOMPARE(gotText, expectedText);
}

QTEST_APPLESS_MAIN(tst_LineTiming)
#include "tst_linetiming.moc"
