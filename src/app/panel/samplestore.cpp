// SPDX-License-Identifier: GPL-3.0-or-later
#include "samplestore.h"

#include <algorithm>
#include <bit>

namespace trm {

namespace {

// Stores polls of every channel compactly. append writes each poll into the last block's open
// slice, kept plain in m_open and m_openTimes, and updates the slice's and block's summaries; when
// the slice fills, sealSlice bit-packs its times and each channel's readings into the block's
// words. Polls carry global indexes counted by m_end; place turns one into block, slice and
// offset, and decode, readings and decodeTime read either the open arrays or the packed words.
// scan answers range queries from summaries where whole blocks or slices lie inside, reading polls
// only at the edges, and dropOld drops whole blocks that fell out of keepMs.
quint64 lowBits(int width)
{
    // A shift by 64 is undefined, so a full width is handled apart; lowBits(3) is 7.
    return width >= 64 ? ~quint64(0) : (quint64(1) << width) - 1;
}

// 64 codes of `width` bits take exactly `width` words.
void pack(std::vector<quint64>& words, const std::array<quint64, SampleStore::kSliceSize>& codes, int width)
{
    const size_t base = words.size();
    // Codes go after the words already there; a width of 0 adds nothing, every code then being 0.
    words.resize(base + size_t(width), 0);
    if (width == 0)
        return;
    quint64* out = words.data() + base;
    for (int i = 0; i < SampleStore::kSliceSize; ++i) {
        const int bit = i * width;
        // Code i starts at bit i * width: with width 10, code 6 starts at bit 60 of word 0 and its
        // top 6 bits spill into word 1.
        const int shift = bit & 63;
        out[bit >> 6] |= codes[i] << shift;
        if (shift + width > 64)
            out[(bit >> 6) + 1] |= codes[i] >> (64 - shift);
    }
}

quint64 unpack(const quint64* words, int position, int width)
{
    if (width == 0)
        return 0;
    const int bit = position * width;
    const int shift = bit & 63;
    quint64 code = words[bit >> 6] >> shift;
    // The reverse of pack: a code over a word edge joins both words, and the mask drops the
    // neighbour's bits.
    if (shift + width > 64)
        code |= words[(bit >> 6) + 1] << (64 - shift);
    return code & lowBits(width);
}

Reading readingOf(const quint16* registers, int count, int channel)
{
    // A channel past the registers given gets a default Reading; kSensorErrorRaw marks a sensor
    // error, anything else is signed tenths.
    if (channel >= count)
        return {};
    if (registers[channel] == SampleStore::kSensorErrorRaw)
        return {ReadingState::SensorError, 0};
    return {ReadingState::Value, qint16(registers[channel])};
}

} // namespace

SampleStore::SampleStore(qint64 keepMs) : m_keepMs(keepMs) {}

void SampleStore::clear()
{
    m_blocks.clear();
    m_end = 0;
    m_newestAt = 0;
    // Poll numbers start again: what was unpacked under them is no longer theirs.
    m_unpacked.fill({});
}

void SampleStore::setKeepMs(qint64 keepMs)
{
    m_keepMs = keepMs;
    // A shorter keep drops at once, not at the next append.
    dropOld();
}

void SampleStore::append(qint64 atMs, const quint16* registers, int count)
{
    // A block opens when none exists or the last is full; its first index is the next poll's,
    // m_end.
    if (m_blocks.empty() || m_blocks.back().count == kBlockSize) {
        // Room for about what the last block took: one allocation per block, not one per slice.
        const size_t expected = m_blocks.empty() ? 0 : m_blocks.back().words.size();
        m_blocks.emplace_back();
        m_blocks.back().first = m_end;
        m_blocks.back().words.reserve(expected + expected / 8 + 16);
    }
    Block& block = m_blocks.back();
    const int slice = block.count / kSliceSize;
    const int offset = block.count % kSliceSize;
    // A slice's first poll is its time base.
    if (offset == 0)
        block.times[slice].base = atMs;
    m_openTimes[offset] = atMs;
    for (int channel = 0; channel < kChannels; ++channel) {
        const Reading reading = readingOf(registers, count, channel);
        m_open[channel][offset] = reading;
        SliceChannel& packed = block.slices[slice][channel];
        Summary& inSlice = packed.summary;
        Summary& inBlock = block.totals[channel];
        if (reading.state == ReadingState::Value) {
            // Strict comparisons keep minAt and maxAt at the first offset that reaches the slice's
            // extreme.
            if (inSlice.values == 0 || reading.tenths < inSlice.min)
                packed.minAt = quint8(offset);
            if (inSlice.values == 0 || reading.tenths > inSlice.max)
                packed.maxAt = quint8(offset);
            for (Summary* summary : {&inSlice, &inBlock}) {
                summary->min = std::min(summary->min, reading.tenths);
                summary->max = std::max(summary->max, reading.tenths);
                ++summary->values;
            }
            // Only the block keeps a sum; slices keep none.
            block.sums[channel] += reading.tenths;
        } else if (reading.state == ReadingState::SensorError) {
            ++inSlice.errors;
            ++inBlock.errors;
        }
    }
    ++block.count;
    ++m_end;
    m_newestAt = atMs;
    // block.count already counts this poll, which sealSlice relies on to find the slice.
    if (offset + 1 == kSliceSize)
        sealSlice();
    if (block.count == kBlockSize) {
        // lastAt is set only when a block fills; spare words beyond an eighth plus 16 are given
        // back.
        block.lastAt = atMs;
        if (block.words.capacity() > block.words.size() + block.words.size() / 8 + 16)
            block.words.shrink_to_fit();
    }
    dropOld();
}

void SampleStore::sealSlice()
{
    Block& block = m_blocks.back();
    const int slice = (block.count - 1) / kSliceSize;
    std::array<quint64, kSliceSize> codes{};

    SliceTimes& times = block.times[slice];
    // Times are packed as a line plus a small rise: step is the mean spacing over the slice, so
    // polls exactly 1000 ms apart give step 1000, every distance 0, width 0 and no time words. The
    // residual is the lowest distance from the line, so codes are never negative: distances -3 to
    // 12 give residual -3, codes 0 to 15, width 4.
    times.step = (m_openTimes[kSliceSize - 1] - times.base) / (kSliceSize - 1);
    qint64 low = std::numeric_limits<qint64>::max(), high = std::numeric_limits<qint64>::min();
    for (int i = 0; i < kSliceSize; ++i) {
        const qint64 distance = m_openTimes[i] - (times.base + i * times.step);
        low = std::min(low, distance);
        high = std::max(high, distance);
    }
    times.residual = low;
    times.width = quint8(std::bit_width(quint64(high - low)));
    times.word = quint16(block.words.size());
    for (int i = 0; i < kSliceSize; ++i)
        codes[i] = quint64(m_openTimes[i] - (times.base + i * times.step) - low);
    pack(block.words, codes, times.width);

    for (int channel = 0; channel < kChannels; ++channel) {
        SliceChannel& packed = block.slices[slice][channel];
        const Summary& s = packed.summary;
        // Without a gap a code is the distance from the lowest reading; with one, 0 and 1 stand for
        // no answer and a sensor error and the values move up by two.
        const bool gaps = s.values < kSliceSize;
        // The highest code sets the width: readings 215 to 230 without gaps give 15, 4 bits; with
        // a gap 17, 5 bits; a slice with no values needs 1 bit if it holds an error, none if every
        // poll went unanswered.
        const quint64 highest = s.values ? quint64(int(s.max) - int(s.min)) + (gaps ? 2 : 0) : (s.errors ? 1 : 0);
        packed.width = quint8(std::bit_width(highest));
        packed.word = quint16(block.words.size());
        for (int i = 0; i < kSliceSize; ++i) {
            const Reading& r = m_open[channel][i];
            if (r.state == ReadingState::Value)
                codes[i] = quint64(int(r.tenths) - int(s.min)) + (gaps ? 2 : 0);
            else
                codes[i] = r.state == ReadingState::SensorError ? 1 : 0;
        }
        pack(block.words, codes, packed.width);
    }
}

void SampleStore::dropOld()
{
    // Only whole blocks go, and never the last: a block goes when its last poll is more than
    // keepMs older than the newest. Every block before the last is full, so its lastAt is set.
    while (m_blocks.size() > 1 && m_newestAt - m_blocks.front().lastAt > m_keepMs)
        m_blocks.pop_front();
}

SampleStore::Place SampleStore::place(qint64 index) const
{
    // index must lie between the oldest kept poll and m_end; every kept block but the last is
    // full, so within / kBlockSize is the block.
    const qint64 within = index - m_blocks.front().first;
    const Block& block = m_blocks[size_t(within / kBlockSize)];
    const int offset = int(within % kBlockSize);
    return {&block, offset / kSliceSize, offset % kSliceSize};
}

bool SampleStore::isOpenSlice(const Block& block, int slice) const
{
    // Only the last block's partly filled slice is open; when count is a whole number of slices,
    // every slice is sealed.
    return &block == &m_blocks.back() && block.count % kSliceSize != 0 && slice == block.count / kSliceSize;
}

int SampleStore::sliceCount(const Block& block, int slice) const
{
    // Only a block's last slice in use may hold fewer than kSliceSize polls.
    return std::min(kSliceSize, block.count - slice * kSliceSize);
}

Reading SampleStore::decode(const Block& block, int slice, int offset, int channel) const
{
    if (isOpenSlice(block, slice))
        return m_open[channel][offset];
    const SliceChannel& packed = block.slices[slice][channel];
    const int code = int(unpack(block.words.data() + packed.word, offset, packed.width));
    // A slice whose every poll is a value was packed without the two gap codes.
    if (packed.summary.values == kSliceSize)
        return {ReadingState::Value, qint16(packed.summary.min + code)};
    if (code < 2)
        return {code ? ReadingState::SensorError : ReadingState::NoAnswer, 0};
    return {ReadingState::Value, qint16(packed.summary.min + code - 2)};
}

const SampleStore::SliceReadings& SampleStore::readings(const Block& block, int slice, int channel) const
{
    if (isOpenSlice(block, slice))
        return m_open[channel];
    // Cached slices are keyed by their first global index and channel; indexes come back only
    // after clear, which empties the cache.
    const qint64 first = block.first + qint64(slice) * kSliceSize;
    for (const Unpacked& u : m_unpacked) {
        if (u.first == first && u.channel == channel)
            return u.readings;
    }
    // A miss overwrites the entries in turn, so a returned reference holds its readings until
    // m_unpacked.size() more misses reuse its entry.
    Unpacked& u = m_unpacked[m_nextUnpacked];
    m_nextUnpacked = (m_nextUnpacked + 1) % m_unpacked.size();
    u.first = first;
    u.channel = channel;
    const SliceChannel& packed = block.slices[slice][channel];
    const quint64* words = block.words.data() + packed.word;
    const bool gaps = packed.summary.values < kSliceSize;
    const int width = packed.width;
    const quint64 mask = lowBits(width);
    // unpack inlined over the whole slice: bit moves on by width per poll.
    for (int i = 0, bit = 0; i < kSliceSize; ++i, bit += width) {
        const int shift = bit & 63;
        quint64 code = width ? words[bit >> 6] >> shift : 0;
        if (shift + width > 64)
            code |= words[(bit >> 6) + 1] << (64 - shift);
        code &= mask;
        if (!gaps)
            u.readings[i] = {ReadingState::Value, qint16(packed.summary.min + int(code))};
        else if (code < 2)
            u.readings[i] = {code ? ReadingState::SensorError : ReadingState::NoAnswer, 0};
        else
            u.readings[i] = {ReadingState::Value, qint16(packed.summary.min + int(code) - 2)};
    }
    return u.readings;
}

qint64 SampleStore::decodeTime(const Block& block, int slice, int offset) const
{
    if (isOpenSlice(block, slice))
        return m_openTimes[offset];
    const SliceTimes& t = block.times[slice];
    // sealSlice in reverse: the line at offset, plus the residual, plus the packed rise.
    return t.base + offset * t.step + t.residual + qint64(unpack(block.words.data() + t.word, offset, t.width));
}

qint64 SampleStore::timeAt(qint64 index) const
{
    const Place p = place(index);
    return decodeTime(*p.block, p.slice, p.offset);
}

Reading SampleStore::reading(qint64 index, int channel) const
{
    const Place p = place(index);
    return decode(*p.block, p.slice, p.offset, channel);
}

qint64 SampleStore::lowerBound(qint64 atMs, qint64 from, qint64 to) const
{
    // Assumes times do not fall as the index rises; with no poll at or after atMs the clamped end
    // comes back.
    from = std::max(from, firstIndex());
    to = std::min(to, endIndex());
    while (from < to) {
        const qint64 middle = from + (to - from) / 2;
        if (timeAt(middle) < atMs)
            from = middle + 1;
        else
            to = middle;
    }
    return from;
}

namespace {

// What the searches below look for: whether a part may hold it, by the part's summary, and whether
// a poll is it.
template <typename Summary>
struct Values {
    bool in(const Summary& s, int) const { return s.values > 0; }
    bool is(const Reading& r) const { return r.state == ReadingState::Value; }
};
template <typename Summary>
struct Errors {
    bool in(const Summary& s, int) const { return s.errors > 0; }
    bool is(const Reading& r) const { return r.state == ReadingState::SensorError; }
};
} // namespace

// A part holds the extreme where its own is it; each slice knows where its own is.
qint64 SampleStore::firstExtreme(const Part& part, int channel, bool lowest, qint16 tenths) const
{
    const Block& block = *part.block;
    // A part with slice -1 stands for its whole block, whose slices in use are its count rounded
    // up to whole slices.
    const int firstSlice = part.slice < 0 ? 0 : part.slice;
    const int endSlice = part.slice < 0 ? (block.count + kSliceSize - 1) / kSliceSize : part.slice + 1;
    for (int slice = firstSlice; slice < endSlice; ++slice) {
        const SliceChannel& packed = block.slices[slice][channel];
        // The earliest slice whose extreme equals tenths holds it, and its minAt or maxAt is the
        // first offset within, so the earliest such poll comes back; -1 if none.
        if (packed.summary.values > 0 && (lowest ? packed.summary.min : packed.summary.max) == tenths)
            return block.first + qint64(slice) * kSliceSize + (lowest ? packed.minAt : packed.maxAt);
    }
    return -1;
}

template <typename Wanted>
qint64 SampleStore::findFirst(const Part& part, int channel, Wanted wanted) const
{
    const Block& block = *part.block;
    const int firstSlice = part.slice < 0 ? 0 : part.slice;
    const int endSlice = part.slice < 0 ? (block.count + kSliceSize - 1) / kSliceSize : part.slice + 1;
    for (int slice = firstSlice; slice < endSlice; ++slice) {
        const int count = sliceCount(block, slice);
        // The summary skips slices that cannot hold what is wanted, without decoding them.
        if (!wanted.in(block.slices[slice][channel].summary, count))
            continue;
        const SliceReadings& r = readings(block, slice, channel);
        for (int offset = 0; offset < count; ++offset) {
            if (wanted.is(r[offset]))
                return block.first + qint64(slice) * kSliceSize + offset;
        }
    }
    return -1;
}

template <typename Wanted>
qint64 SampleStore::findLast(const Part& part, int channel, Wanted wanted) const
{
    const Block& block = *part.block;
    const int firstSlice = part.slice < 0 ? 0 : part.slice;
    const int endSlice = part.slice < 0 ? (block.count + kSliceSize - 1) / kSliceSize : part.slice + 1;
    for (int slice = endSlice - 1; slice >= firstSlice; --slice) {
        const int count = sliceCount(block, slice);
        if (!wanted.in(block.slices[slice][channel].summary, count))
            continue;
        const SliceReadings& r = readings(block, slice, channel);
        // Walks back, so the latest match in the part comes back.
        for (int offset = count - 1; offset >= 0; --offset) {
            if (wanted.is(r[offset]))
                return block.first + qint64(slice) * kSliceSize + offset;
        }
    }
    return -1;
}

struct SampleStore::Scan {
    ChannelStats stats;
    // -1 where none was found.
    qint64 minAt = -1, maxAt = -1, firstValue = -1, lastValue = -1, firstError = -1;
};

// Whole blocks and slices inside the range are taken by their summaries, the polls at its ends one
// by one. Where a summary holds what is looked for (the min, the first value ...), the part is
// remembered and searched once at the end: a week's range decodes a few slices, not its polls.
SampleStore::Scan SampleStore::scan(qint64 from, qint64 to, int channel, bool wantSum, bool wantPlaces) const
{
    Scan out;
    from = std::max(from, firstIndex());
    to = std::min(to, endIndex());
    // An empty range, or one outside the kept polls, gives default stats and every place -1.
    if (from >= to)
        return out;
    ChannelStats& st = out.stats;
    Part minPart, maxPart, firstValuePart, lastValuePart, firstErrorPart;
    bool valueSeen = false, errorSeen = false;

    // Strict comparisons keep the first part that reaches an extreme, so firstExtreme finds its
    // earliest poll; the caller adds the block sum.
    auto takeSummary = [&](const Summary& s, const Part& part) {
        if (s.values) {
            if (st.values == 0 || s.min < st.minTenths) {
                st.minTenths = s.min;
                minPart = part;
            }
            if (st.values == 0 || s.max > st.maxTenths) {
                st.maxTenths = s.max;
                maxPart = part;
            }
            st.values += s.values;
            if (!valueSeen)
                firstValuePart = part;
            valueSeen = true;
            lastValuePart = part;
        }
        st.sensorErrors += s.errors;
        if (s.errors && !errorSeen) {
            firstErrorPart = part;
            errorSeen = true;
        }
    };
    // A single poll that sets an extreme or the last value records its index and forgets any part,
    // its place being known already.
    auto takeReading = [&](const Reading& r, qint64 at) {
        if (r.state == ReadingState::Value) {
            if (st.values == 0 || r.tenths < st.minTenths) {
                st.minTenths = r.tenths;
                minPart = {};
                out.minAt = at;
            }
            if (st.values == 0 || r.tenths > st.maxTenths) {
                st.maxTenths = r.tenths;
                maxPart = {};
                out.maxAt = at;
            }
            ++st.values;
            st.sumTenths += r.tenths;
            if (!valueSeen)
                out.firstValue = at;
            valueSeen = true;
            lastValuePart = {};
            out.lastValue = at;
        } else if (r.state == ReadingState::SensorError) {
            ++st.sensorErrors;
            if (!errorSeen)
                out.firstError = at;
            errorSeen = true;
        }
    };

    qint64 index = from;
    while (index < to) {
        const Place p = place(index);
        const Block& block = *p.block;
        const qint64 blockEnd = block.first + block.count;
        // A block wholly inside the range is taken from its totals and sum alone.
        if (index == block.first && blockEnd <= to) {
            takeSummary(block.totals[channel], {&block, -1});
            st.sumTenths += block.sums[channel];
            index = blockEnd;
            continue;
        }
        const qint64 stop = std::min(blockEnd, to);
        qint64 sliceStart = index - p.offset;
        for (int slice = p.slice; index < stop; ++slice) {
            const qint64 sliceEnd = sliceStart + sliceCount(block, slice);
            // A slice keeps no sum: where one is wanted, its polls are read.
            if (index == sliceStart && sliceEnd <= to && !wantSum) {
                takeSummary(block.slices[slice][channel].summary, {&block, slice});
            } else {
                const SliceReadings& r = readings(block, slice, channel);
                const qint64 end = std::min(sliceEnd, to);
                for (qint64 at = index; at < end; ++at)
                    takeReading(r[size_t(at - sliceStart)], at);
            }
            index = std::min(sliceEnd, to);
            sliceStart = sliceEnd;
        }
    }
    // Polls that are neither values nor sensor errors count as unanswered.
    st.noAnswers = (to - from) - st.values - st.sensorErrors;
    // last is the range's final poll in whatever state.
    st.last = reading(to - 1, channel);
    // Each remembered part is decoded once here, not while scanning.
    if (wantPlaces) {
        if (minPart.block)
            out.minAt = firstExtreme(minPart, channel, true, st.minTenths);
        if (maxPart.block)
            out.maxAt = firstExtreme(maxPart, channel, false, st.maxTenths);
        if (firstValuePart.block)
            out.firstValue = findFirst(firstValuePart, channel, Values<Summary>{});
        if (lastValuePart.block)
            out.lastValue = findLast(lastValuePart, channel, Values<Summary>{});
        if (firstErrorPart.block)
            out.firstError = findFirst(firstErrorPart, channel, Errors<Summary>{});
    }
    return out;
}

ChannelStats SampleStore::stats(qint64 from, qint64 to, int channel) const
{
    // stats wants the sum, so whole slices at the range's edges are read poll by poll; extent
    // wants places but no sum.
    return scan(from, to, channel, true, false).stats;
}

ChannelExtent SampleStore::extent(qint64 from, qint64 to, int channel) const
{
    const Scan s = scan(from, to, channel, false, true);
    ChannelExtent e;
    e.values = s.stats.values;
    e.minTenths = s.stats.minTenths;
    e.maxTenths = s.stats.maxTenths;
    e.minAt = s.minAt;
    e.maxAt = s.maxAt;
    e.firstValue = s.firstValue;
    e.lastValue = s.lastValue;
    e.firstError = s.firstError;
    return e;
}

qint64 SampleStore::packedBytes() const
{
    qint64 bytes = 0;
    for (const Block& block : m_blocks)
        bytes += qint64(sizeof(Block) + block.words.capacity() * sizeof(quint64));
    return bytes;
}

} // namespace trm
