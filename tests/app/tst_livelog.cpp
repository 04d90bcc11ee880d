// SPDX-License-Identifier: GPL-3.0-or-later
// What the live view keeps: bounded history, per-channel figures and the line's counts.

#include "framecodec.h"
#include "livelog.h"

#include <QTest>

using namespace trm;

namespace {

ModbusReply answer(const QList<quint16>& registers)
{
    QByteArray bytes = QByteArray::fromHex("010314");
    for (quint16 r : registers)
        appendWord(bytes, r);
    return judgeReply(ModbusRequest::readHolding(1, 0x28, 10), withCRC(bytes));
}

ModbusReply failed(ReplyKind kind)
{
    ModbusReply reply;
    reply.kind = kind;
    return reply;
}

} // namespace

class tst_LiveLog : public QObject {
    Q_OBJECT

private slots:
    void figuresPerChannel();
    void countsPerKind();
    void historyStaysWithinItsAge();
};

void tst_LiveLog::figuresPerChannel()
{
    LiveLog log;
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QList<quint16> first(10, 250);
    first[2] = 0xF800;
    QList<quint16> second(10, 0xFFFB); // -0.5
    log.add(t0, answer(first));
    log.add(t0.addSecs(1), answer(second));
    log.add(t0.addSecs(2), failed(ReplyKind::NoReply));

    QCOMPARE(log.channel(0).count, 2);
    QCOMPARE(log.channel(0).min, -0.5);
    QCOMPARE(log.channel(0).max, 25.0);
    QCOMPARE(log.channel(0).mean(), 12.25);
    // The sensor error is neither a minimum nor part of the mean.
    QCOMPARE(log.channel(2).count, 1);
    QCOMPARE(log.channel(2).min, -0.5);
    QCOMPARE(log.history().at(0).state[2], LiveSample::SensorError);
    QCOMPARE(log.history().at(2).state[0], LiveSample::NoAnswer);
    QCOMPARE(log.channel(0).lastState, LiveSample::NoAnswer);
}

void tst_LiveLog::countsPerKind()
{
    LiveLog log;
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const QList<ReplyKind> kinds = {ReplyKind::NoReply,  ReplyKind::Timeout,  ReplyKind::CrcError, ReplyKind::TooShort,
                                    ReplyKind::Exception, ReplyKind::Mismatch, ReplyKind::PortLost};
    for (int i = 0; i < kinds.size(); ++i)
        log.add(t0.addSecs(i), failed(kinds.at(i)));
    log.add(t0.addSecs(100), answer(QList<quint16>(10, 1)));
    const LineCounters& c = log.counters();
    QCOMPARE(c.polls, 8);
    QCOMPARE(c.answered, 1);
    QCOMPARE(c.timeouts, 2);
    QCOMPARE(c.crcErrors, 2);
    QCOMPARE(c.exceptions, 1);
    QCOMPARE(c.other, 2);
}

void tst_LiveLog::historyStaysWithinItsAge()
{
    // A week at one poll a second, scaled down: ten seconds kept, a thousand polled.
    LiveLog log(10'000);
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    for (int i = 0; i < 1000; ++i)
        log.add(t0.addSecs(i), answer(QList<quint16>(10, quint16(i))));
    QCOMPARE(log.history().size(), size_t(11));
    QCOMPARE(log.dropped(), qint64(989));
    QCOMPARE(log.history().front().at, t0.addSecs(989));
    QCOMPARE(log.channel(0).count, 1000);
    QCOMPARE(log.channel(0).max, 99.9);
}

QTEST_APPLESS_MAIN(tst_LiveLog)
#include "tst_livelog.moc"
