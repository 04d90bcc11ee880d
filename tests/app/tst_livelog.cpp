// SPDX-License-Identifier: GPL-3.0-or-later
// What the live view keeps: a history of chosen length, per-channel figures over it and the line's
// counts since the start.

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
    void figuresCoverTheHistoryOnly();
};

void tst_LiveLog::figuresPerChannel()
{
    LiveLog log;
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QList<quint16> first(10, 250);
    first[2] = 0xF800;
    QList<quint16> second(10, 0xFFFB); // -0.5
    const LiveSample sample = log.add(t0, answer(first));
    log.add(t0.addSecs(1), answer(second));
    log.add(t0.addSecs(2), failed(ReplyKind::NoReply));

    QCOMPARE(log.channel(0).values, 2);
    QCOMPARE(log.channel(0).min(), -0.5);
    QCOMPARE(log.channel(0).max(), 25.0);
    QCOMPARE(log.channel(0).mean(), 12.25);
    QCOMPARE(log.channel(0).noAnswers, 1);
    // The sensor error is neither a minimum nor part of the mean, but it is counted.
    QCOMPARE(log.channel(2).values, 1);
    QCOMPARE(log.channel(2).min(), -0.5);
    QCOMPARE(log.channel(2).sensorErrors, 1);
    QCOMPARE(sample.state[2], LiveSample::SensorError);
    QCOMPARE(sample.value[0], 25.0);
    QCOMPARE(log.samples().reading(0, 2).state, ReadingState::SensorError);
    QCOMPARE(log.samples().reading(2, 0).state, ReadingState::NoAnswer);
    QCOMPARE(log.channel(0).last.state, ReadingState::NoAnswer);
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

// The store holds up to a block more than the history; the figures never count it.
void tst_LiveLog::figuresCoverTheHistoryOnly()
{
    LiveLog log(10'000);
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    const int polls = 3 * SampleStore::kBlockSize + 100;
    for (int i = 0; i < polls; ++i)
        log.add(t0.addSecs(i), answer(QList<quint16>(10, quint16(i))));
    QVERIFY(log.samples().size() > 11);
    QVERIFY(log.samples().size() <= 11 + SampleStore::kBlockSize);
    QCOMPARE(log.channel(0).values, 11);
    QCOMPARE(log.channel(0).minTenths, qint16(polls - 11));
    QCOMPARE(log.channel(0).maxTenths, qint16(polls - 1));
    QCOMPARE(log.samples().timeAt(log.historyBegin()), t0.addSecs(polls - 11).toMSecsSinceEpoch());
    // The line's counts are since the start, not over the history.
    QCOMPARE(log.counters().polls, polls);

    // A longer history takes back nothing that was dropped; a shorter one drops at once.
    log.setKeepMs(3600'000);
    QCOMPARE(log.channel(0).values, log.samples().size());
    log.setKeepMs(1'000);
    QCOMPARE(log.channel(0).values, 2);
    QVERIFY(log.samples().size() <= 2 + SampleStore::kBlockSize);
}

QTEST_APPLESS_MAIN(tst_LiveLog)
#include "tst_livelog.moc"
