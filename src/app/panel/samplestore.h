// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The polls of the ten temperatures as the live view keeps them: per poll its time and the ten raw
// readings, packed so that a week at one poll a second fits in a few megabytes.
//
// Polls go in slices of 64 and blocks of 16 slices. The slice being filled is kept as it came; a
// full slice is packed per channel as offsets from its lowest reading, in as many bits as its
// spread needs, and its times as offsets from a straight line through its first and last. Each
// slice and block keeps per channel its min, max and counts, and each block its sum: a range of a
// week is summed up, and its extremes found, from a few hundred of these instead of every poll.
//
// Appending is O(1). The oldest polls go a whole block at a time, once every poll of the block is
// older than the keep time counted back from the newest: the store holds at least that long.
//
// Times are taken to rise. A clock stepped back is stored as it came, but a search by time then
// finds one of the places where the time matches, not necessarily the first.
//
// Reading keeps the last few slices it unpacked: one thread at a time.

#include <QtGlobal>
#include <array>
#include <deque>
#include <limits>
#include <vector>

namespace trm {

enum class ReadingState : quint8 { NoAnswer, SensorError, Value };

struct Reading {
    ReadingState state = ReadingState::NoAnswer;
    qint16 tenths = 0; // where the state is Value

    friend bool operator==(const Reading&, const Reading&) = default;
};

// One channel over a range of polls.
struct ChannelStats {
    qint64 values = 0;
    qint64 sensorErrors = 0;
    qint64 noAnswers = 0;
    qint16 minTenths = 0; // where values > 0
    qint16 maxTenths = 0;
    qint64 sumTenths = 0;
    Reading last; // the range's last poll

    double min() const { return minTenths / 10.0; }
    double max() const { return maxTenths / 10.0; }
    double mean() const { return values ? double(sumTenths) / double(values) / 10.0 : 0; }
};

// Where one channel's values and extremes are in a range of polls: poll numbers, or -1 where there
// is none.
struct ChannelExtent {
    qint64 values = 0;
    qint16 minTenths = 0;
    qint16 maxTenths = 0;
    qint64 firstValue = -1; // the first and last poll with a value
    qint64 lastValue = -1;
    qint64 minAt = -1;      // the first poll with the lowest value
    qint64 maxAt = -1;      // the first poll with the highest value
    qint64 firstError = -1; // the first sensor error
};

class SampleStore {
public:
    static constexpr int kChannels = 10;
    static constexpr int kSliceSize = 64;
    static constexpr int kSlicesPerBlock = 16;
    static constexpr int kBlockSize = kSliceSize * kSlicesPerBlock;
    static constexpr qint64 kKeepEverything = std::numeric_limits<qint64>::max();
    static constexpr quint16 kSensorErrorRaw = 0xF800; // -2048 in a temperature register

    explicit SampleStore(qint64 keepMs = kKeepEverything);

    // One poll: `count` registers, fewer than ten (none) where the poll got no answer.
    void append(qint64 atMs, const quint16* registers, int count);
    void clear();
    // Drops at once what is older than the new keep time allows.
    void setKeepMs(qint64 keepMs);
    qint64 keepMs() const { return m_keepMs; }

    // Polls are numbered from the first ever appended; the ones held are [firstIndex(), endIndex()).
    qint64 firstIndex() const { return m_blocks.empty() ? m_end : m_blocks.front().first; }
    qint64 endIndex() const { return m_end; }
    qint64 size() const { return endIndex() - firstIndex(); }
    bool empty() const { return size() == 0; }

    qint64 timeAt(qint64 index) const;
    Reading reading(qint64 index, int channel) const;
    // The first poll at or after atMs within [from, to); `to` when there is none.
    qint64 lowerBound(qint64 atMs, qint64 from, qint64 to) const;
    qint64 lowerBound(qint64 atMs) const { return lowerBound(atMs, firstIndex(), endIndex()); }

    // The polls [from, to) of one channel; an empty range gives empty stats.
    ChannelStats stats(qint64 from, qint64 to, int channel) const;
    ChannelExtent extent(qint64 from, qint64 to, int channel) const;

    // What the packed polls take, without the slice being filled; for the benchmark.
    qint64 packedBytes() const;

private:
    // One channel of one slice (or of a whole block): what a search needs to skip or enter it.
    struct Summary {
        qint16 min = std::numeric_limits<qint16>::max();
        qint16 max = std::numeric_limits<qint16>::min();
        quint16 values = 0;
        quint16 errors = 0;
    };
    struct SliceChannel {
        Summary summary;
        quint16 word = 0; // where its codes start in the block's words
        quint8 width = 0; // bits per code
        quint8 minAt = 0; // where its first lowest and highest values are
        quint8 maxAt = 0;
    };
    struct SliceTimes {
        qint64 base = 0;     // the first poll's time
        qint64 step = 0;     // ms per poll along the line through the first and last
        qint64 residual = 0; // the lowest distance from that line
        quint16 word = 0;
        quint8 width = 0;
    };
    struct Block {
        qint64 first = 0;  // the number of its first poll
        int count = 0;     // polls in it
        qint64 lastAt = 0; // its last poll's time, once it is full
        std::array<SliceTimes, kSlicesPerBlock> times{};
        std::array<std::array<SliceChannel, kChannels>, kSlicesPerBlock> slices{};
        std::array<Summary, kChannels> totals{};
        std::array<qint32, kChannels> sums{};
        std::vector<quint64> words;
    };
    // Where to find a poll.
    struct Place {
        const Block* block;
        int slice;
        int offset; // within the slice
    };
    // A whole block or slice in which a scan saw what it looks for.
    struct Part {
        const Block* block = nullptr;
        int slice = -1; // -1: the whole block
    };
    struct Scan;

    using SliceReadings = std::array<Reading, kSliceSize>;
    struct Unpacked {
        qint64 first = -1; // the slice's first poll
        int channel = -1;
        SliceReadings readings{};
    };

    Place place(qint64 index) const;
    bool isOpenSlice(const Block& block, int slice) const;
    int sliceCount(const Block& block, int slice) const;
    Reading decode(const Block& block, int slice, int offset, int channel) const;
    const SliceReadings& readings(const Block& block, int slice, int channel) const;
    qint64 decodeTime(const Block& block, int slice, int offset) const;
    void sealSlice();
    void dropOld();
    Scan scan(qint64 from, qint64 to, int channel, bool wantSum, bool wantPlaces) const;
    qint64 firstExtreme(const Part& part, int channel, bool lowest, qint16 tenths) const;
    template <typename Wanted> qint64 findFirst(const Part& part, int channel, Wanted wanted) const;
    template <typename Wanted> qint64 findLast(const Part& part, int channel, Wanted wanted) const;

    qint64 m_keepMs;
    qint64 m_end = 0;
    qint64 m_newestAt = 0;
    std::deque<Block> m_blocks;
    // The slice being filled, as it came.
    std::array<qint64, kSliceSize> m_openTimes{};
    std::array<SliceReadings, kChannels> m_open{};
    // The slices a range's ends and extremes are read from, shared by neighbouring columns.
    mutable std::array<Unpacked, 8> m_unpacked{};
    mutable size_t m_nextUnpacked = 0;
};

} // namespace trm
