// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's compact history: every poll reads back as it came however it was packed, the
// figures over any range match a plain count over the polls, and old polls go a block at a time.

#include "samplestore.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

using namespace trm;

namespace {

constexpr qint64 kStart = 1'780'000'000'000; // 2026

struct Poll {
    qint64 at = 0;
    int count = 0; // registers answered; 0: no answer
    std::array<quint16, 10> registers{};

    Reading reading(int channel) const
    {
        if (channel >= count)
            return {};
        if (registers[size_t(channel)] == SampleStore::kSensorErrorRaw)
            return {ReadingState::SensorError, 0};
        return {ReadingState::Value, qint16(registers[size_t(channel)])};
    }
};

using PollMaker = std::function<Poll(int index, QRandomGenerator& random)>;

// Ten channels drifting by a tenth now and then around their own level.
Poll drifting(int index, QRandomGenerator& random)
{
    static std::array<int, 10> level{};
    if (index == 0) {
        for (int c = 0; c < 10; ++c)
            level[size_t(c)] = 200 + 50 * c;
    }
    Poll p;
    p.at = kStart + qint64(index) * 1000 + random.bounded(20);
    p.count = 10;
    for (int c = 0; c < 10; ++c) {
        level[size_t(c)] += random.bounded(3) - 1;
        p.registers[size_t(c)] = quint16(qint16(level[size_t(c)]));
    }
    return p;
}

// Anything a register can hold, sensor errors and missed polls among them.
Poll wild(int index, QRandomGenerator& random)
{
    Poll p;
    p.at = kStart + qint64(index) * 35;
    const int kind = random.bounded(20);
    p.count = kind == 0 ? 0 : kind == 1 ? random.bounded(1, 10) : 10;
    for (int c = 0; c < 10; ++c) {
        const int pick = random.bounded(10);
        p.registers[size_t(c)] = pick == 0 ? SampleStore::kSensorErrorRaw
            : pick == 1                    ? quint16(random.bounded(2) ? 0x7FFF : 0x8000)
                                           : quint16(random.bounded(0x10000));
    }
    return p;
}

// A sensor that drops out for runs of polls, a line that misses some, and a clock that pauses for
// an hour and is stepped back by a second.
Poll patchy(int index, QRandomGenerator& random)
{
    Poll p;
    p.at = kStart + qint64(index) * 1000 + (index > 2000 ? 3'600'000 : 0) - (index > 2500 ? 1000 : 0);
    p.count = index % 97 < 3 ? 0 : 10;
    for (int c = 0; c < 10; ++c) {
        const bool open = c == 3 && (index / 50) % 4 == 1;
        p.registers[size_t(c)] = open ? SampleStore::kSensorErrorRaw : quint16(qint16(-300 + c + random.bounded(2)));
    }
    return p;
}

Poll steady(int index, QRandomGenerator&)
{
    Poll p;
    p.at = kStart + qint64(index) * 1000;
    p.count = 10;
    p.registers.fill(250);
    return p;
}

std::vector<Poll> makePolls(const PollMaker& make, int count, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<Poll> polls;
    for (int i = 0; i < count; ++i)
        polls.push_back(make(i, random));
    return polls;
}

void fill(SampleStore& store, const std::vector<Poll>& polls)
{
    for (const Poll& p : polls)
        store.append(p.at, p.registers.data(), p.count);
}

// What a range holds, poll by poll.
struct Naive {
    ChannelStats stats;
    ChannelExtent extent;
};

Naive naive(const std::vector<Poll>& polls, qint64 from, qint64 to, int channel)
{
    Naive n;
    for (qint64 i = from; i < to; ++i) {
        const Reading r = polls[size_t(i)].reading(channel);
        if (r.state == ReadingState::Value) {
            if (n.stats.values == 0 || r.tenths < n.stats.minTenths) {
                n.stats.minTenths = r.tenths;
                n.extent.minAt = i;
            }
            if (n.stats.values == 0 || r.tenths > n.stats.maxTenths) {
                n.stats.maxTenths = r.tenths;
                n.extent.maxAt = i;
            }
            ++n.stats.values;
            n.stats.sumTenths += r.tenths;
            if (n.extent.firstValue < 0)
                n.extent.firstValue = i;
            n.extent.lastValue = i;
        } else if (r.state == ReadingState::SensorError) {
            ++n.stats.sensorErrors;
            if (n.extent.firstError < 0)
                n.extent.firstError = i;
        } else {
            ++n.stats.noAnswers;
        }
    }
    if (from < to)
        n.stats.last = polls[size_t(to - 1)].reading(channel);
    n.extent.values = n.stats.values;
    n.extent.minTenths = n.stats.minTenths;
    n.extent.maxTenths = n.stats.maxTenths;
    return n;
}

QString describe(qint64 from, qint64 to, int channel)
{
    return QStringLiteral("polls [%1, %2) of CH%3").arg(from).arg(to).arg(channel + 1);
}

} // namespace

class tst_SampleStore : public QObject {
    Q_OBJECT

private slots:
    void everyPollReadsBackAsItCame_data();
    void everyPollReadsBackAsItCame();
    void figuresOverARangeMatchAPlainCount_data();
    void figuresOverARangeMatchAPlainCount();
    void oldPollsLeaveAWholeBlockAtATime();
    void aShorterKeepTimeDropsAtOnce();
};

void tst_SampleStore::everyPollReadsBackAsItCame_data()
{
    QTest::addColumn<PollMaker>("make");
    QTest::addColumn<int>("count");
    // Counts that leave a slice half filled: the polls still as they came are read too.
    QTest::newRow("drifting, a second apart with late polls") << PollMaker(drifting) << 3 * SampleStore::kBlockSize + 37;
    QTest::newRow("any 16-bit reading, missed polls, short replies") << PollMaker(wild) << 2 * SampleStore::kBlockSize + 63;
    QTest::newRow("sensor dropouts, a paused and a stepped-back clock") << PollMaker(patchy) << 3000;
    QTest::newRow("one value throughout") << PollMaker(steady) << SampleStore::kBlockSize + 1;
    QTest::newRow("less than a slice") << PollMaker(wild) << 5;
}

void tst_SampleStore::everyPollReadsBackAsItCame()
{
    QFETCH(PollMaker, make);
    QFETCH(int, count);
    const std::vector<Poll> polls = makePolls(make, count, 22);
    SampleStore store;
    fill(store, polls);
    QCOMPARE(store.firstIndex(), 0);
    QCOMPARE(store.endIndex(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(store.timeAt(i), polls[size_t(i)].at);
        for (int c = 0; c < 10; ++c) {
            if (store.reading(i, c) != polls[size_t(i)].reading(c))
                QFAIL(qPrintable(QStringLiteral("poll %1 of CH%2 reads back as %3/%4")
                                     .arg(i)
                                     .arg(c + 1)
                                     .arg(int(store.reading(i, c).state))
                                     .arg(store.reading(i, c).tenths)));
        }
    }
}

void tst_SampleStore::figuresOverARangeMatchAPlainCount_data()
{
    QTest::addColumn<PollMaker>("make");
    QTest::addColumn<int>("count");
    QTest::newRow("drifting") << PollMaker(drifting) << 4 * SampleStore::kBlockSize + 100;
    QTest::newRow("any 16-bit reading") << PollMaker(wild) << 3 * SampleStore::kBlockSize + 5;
    QTest::newRow("sensor dropouts") << PollMaker(patchy) << 3000;
}

// Ranges of every kind against the polls one by one: empty and single polls, whole slices and
// blocks, ranges that start or end inside them, and the slice still being filled.
void tst_SampleStore::figuresOverARangeMatchAPlainCount()
{
    QFETCH(PollMaker, make);
    QFETCH(int, count);
    const std::vector<Poll> polls = makePolls(make, count, 4821);
    SampleStore store;
    fill(store, polls);

    QList<std::pair<qint64, qint64>> ranges = {
        {0, count}, {0, 0}, {7, 8}, {0, SampleStore::kSliceSize}, {0, SampleStore::kBlockSize},
        {SampleStore::kBlockSize, 2 * SampleStore::kBlockSize}, {SampleStore::kBlockSize - 1, SampleStore::kBlockSize + 1},
        {count - 3, count}, {count - SampleStore::kSliceSize - 5, count},
    };
    QRandomGenerator random(7);
    for (int i = 0; i < 300; ++i) {
        const qint64 a = random.bounded(count + 1), b = random.bounded(count + 1);
        ranges.append({std::min(a, b), std::max(a, b)});
    }
    for (const auto& [from, to] : ranges) {
        for (int c = 0; c < 10; ++c) {
            const Naive expected = naive(polls, from, to, c);
            const ChannelStats s = store.stats(from, to, c);
            const ChannelExtent e = store.extent(from, to, c);
            const QString where = describe(from, to, c);
            QVERIFY2(s.values == expected.stats.values && s.sensorErrors == expected.stats.sensorErrors
                         && s.noAnswers == expected.stats.noAnswers,
                     qPrintable(where + QStringLiteral(": counts")));
            QVERIFY2(s.sumTenths == expected.stats.sumTenths, qPrintable(where + QStringLiteral(": sum")));
            QVERIFY2(s.last == expected.stats.last, qPrintable(where + QStringLiteral(": last")));
            QVERIFY2(e.firstError == expected.extent.firstError, qPrintable(where + QStringLiteral(": first error")));
            QVERIFY2(e.values == expected.extent.values, qPrintable(where + QStringLiteral(": values")));
            if (expected.stats.values == 0)
                continue;
            QVERIFY2(s.minTenths == expected.stats.minTenths && s.maxTenths == expected.stats.maxTenths,
                     qPrintable(where + QStringLiteral(": min and max")));
            QVERIFY2(e.minAt == expected.extent.minAt && e.maxAt == expected.extent.maxAt,
                     qPrintable(where + QStringLiteral(": where min and max first are")));
            QVERIFY2(e.firstValue == expected.extent.firstValue && e.lastValue == expected.extent.lastValue,
                     qPrintable(where + QStringLiteral(": first and last value")));
        }
    }
}

// A week at a poll a second, scaled down: whole blocks go once every poll in them is too old.
void tst_SampleStore::oldPollsLeaveAWholeBlockAtATime()
{
    const qint64 keepMs = 1500 * 1000;
    const std::vector<Poll> polls = makePolls(drifting, 6 * SampleStore::kBlockSize + 300, 3);
    SampleStore store(keepMs);
    for (size_t i = 0; i < polls.size(); ++i) {
        store.append(polls[i].at, polls[i].registers.data(), polls[i].count);
        const qint64 newest = polls[i].at;
        QCOMPARE(store.firstIndex() % SampleStore::kBlockSize, 0);
        // Everything younger than the keep time is there, and no whole block older than it.
        QVERIFY(newest - store.timeAt(store.firstIndex()) <= keepMs + SampleStore::kBlockSize * 1000 + 20);
        QVERIFY(store.firstIndex() == 0 || polls[size_t(store.firstIndex()) - 1].at < newest - keepMs);
        const qint64 firstBlockEnd = store.firstIndex() + SampleStore::kBlockSize;
        QVERIFY(firstBlockEnd > store.endIndex() || newest - store.timeAt(firstBlockEnd - 1) <= keepMs);
    }
    QVERIFY(store.firstIndex() > 0);
    // What stays reads as it came, and its figures count only what stays.
    const qint64 from = store.firstIndex();
    for (qint64 i = from; i < store.endIndex(); i += 97)
        QCOMPARE(store.reading(i, 4), polls[size_t(i)].reading(4));
    const ChannelStats s = store.stats(0, store.endIndex(), 4);
    const Naive expected = naive(polls, from, store.endIndex(), 4);
    QCOMPARE(s.values, expected.stats.values);
    QCOMPARE(s.sumTenths, expected.stats.sumTenths);
    QCOMPARE(s.minTenths, expected.stats.minTenths);
    QCOMPARE(store.lowerBound(polls.front().at), from);
}

void tst_SampleStore::aShorterKeepTimeDropsAtOnce()
{
    const std::vector<Poll> polls = makePolls(drifting, 5 * SampleStore::kBlockSize, 5);
    SampleStore store;
    fill(store, polls);
    QCOMPARE(store.firstIndex(), 0);
    store.setKeepMs(10'000);
    // Only the newest block has a poll within ten seconds of the newest poll.
    QCOMPARE(store.firstIndex(), 4 * SampleStore::kBlockSize);
    QCOMPARE(store.reading(store.endIndex() - 1, 0), polls.back().reading(0));
    store.clear();
    QVERIFY(store.empty());
    fill(store, {polls.begin(), polls.begin() + 10});
    QCOMPARE(store.size(), 10);
    QCOMPARE(store.reading(9, 9), polls[9].reading(9));
}

QTEST_APPLESS_MAIN(tst_SampleStore)
#include "tst_samplestore.moc"
