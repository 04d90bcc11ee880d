// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual module's request handler over a session of frames. Checked against a register
// table written out here and a shadow of every setting: it answers only frames with a valid CRC
// for its station or station 0; each reply has a valid CRC and names its station; an exception
// has a known code, is given for a refusal only and changes nothing; an accepted write stores
// exactly its values; settings stay inside their lists; a switched-off channel reads the error
// marker.
//
// Input: a line byte (the station), a flags byte (bit 0: strict broadcast), then frames, each as a
// control byte (bits 0-2: how much time passes; bit 3: end the frame with its CRC; bit 4: force
// the exception code in the next byte), a length byte and the frame's bytes.

#include "fuzzcheck.h"
#include "modulemodel.h"

#include <array>
#include <utility>
#include <vector>

using namespace trm;
using namespace trm::fuzz;

namespace {

enum Access { Read = 1, Write = 2, WriteAll = 4, Live = 8 };
enum class Rule { Any, Station, Below12, Below3, InputType, Below16, RestartOrder, ResetOrder };

struct Range {
    quint16 first;
    int count;
    int access;
    Rule rule;
};

const Range kMap[] = {
    {0x001E, 1, Read | Write, Rule::Station},
    {0x001F, 1, Read | Write, Rule::Below12},
    {0x0020, 1, Read | Live, Rule::Any},
    {0x0021, 1, Read, Rule::Any},
    {0x0022, 1, Read | Write, Rule::Below3},
    {0x0023, 1, Read | Write, Rule::Below3},
    {0x0025, 1, Write, Rule::RestartOrder},
    {0x0028, 10, Read | Live, Rule::Any},
    {0x003C, 10, Read | Write, Rule::Any},
    {0x0050, 10, Read | Write, Rule::Any},
    {0x00DC, 10, Read | Write, Rule::InputType},
    {0x0109, 1, Write, Rule::ResetOrder},
    {0x0190, 10, Read | Live, Rule::Any},
    {0x0258, 10, Read | Write | WriteAll, Rule::Below16},
    {0x02F8, 10, Read | Write, Rule::Any},
    {0x05DC, 10, Read | Write, Rule::Any},
    {0x05F0, 10, Read | Write | WriteAll, Rule::Any},
    {0x0604, 10, Read | Write | WriteAll, Rule::Any},
    {0x0668, 10, Read | Live, Rule::Any},
};

constexpr quint16 kStationRegister = 0x001E;
constexpr quint16 kRateBase = 0x0258;
constexpr quint16 kTemperatureBase = 0x0028;
constexpr qint64 kResetWindowMs = 2000;

const Range* rangeOf(int address)
{
    for (const Range& r : kMap) {
        if (address >= r.first && address < r.first + r.count)
            return &r;
    }
    return nullptr;
}

bool valueFits(Rule rule, quint16 v)
{
    static const QList<quint16> inputTypes = {0x00, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                              0x17, 0x1E, 0x1F, 0x23, 0x24, 0x26, 0x28, 0x42};
    switch (rule) {
    case Rule::Any: return true;
    case Rule::Station: return v >= 1 && v <= 254;
    case Rule::Below12: return v < 12;
    case Rule::Below3: return v < 3;
    case Rule::InputType: return inputTypes.contains(v);
    case Rule::Below16: return v < 16;
    case Rule::RestartOrder: return v == 0xA55A;
    case Rule::ResetOrder: return v == 0x5AA5;
    }
    return false;
}

// What the module should do with a well-addressed frame: the exception code, or none for carrying
// it out.
struct Expected {
    std::optional<quint8> exception;
    std::vector<std::pair<quint16, quint16>> writes; // settings stored
    ModuleModel::Response::After after = ModuleModel::Response::After::Nothing;
};

Expected expectedFor(const QByteArray& frame, qint64 sinceStartMs)
{
    using After = ModuleModel::Response::After;
    const QByteArray pdu = frame.mid(1, frame.size() - 3);
    const quint8 function = quint8(pdu[0]);
    Expected e;
    auto refuse = [&](quint8 code) {
        e.exception = code;
        e.writes.clear();
        e.after = After::Nothing;
        return e;
    };
    if (function == 0x03) {
        if (pdu.size() != 5)
            return refuse(0x03);
        const int first = wordAt(pdu, 1), count = wordAt(pdu, 3);
        if (count < 1 || count > 125)
            return refuse(0x03);
        for (int a = first; a < first + count; ++a) {
            const Range* r = rangeOf(a);
            if (!r || !(r->access & Read))
                return refuse(0x02);
        }
        return e;
    }
    if (function == 0x06) {
        if (pdu.size() != 5)
            return refuse(0x03);
        const quint16 address = wordAt(pdu, 1), value = wordAt(pdu, 3);
        const Range* r = rangeOf(address);
        if (!r || !(r->access & Write))
            return refuse(0x02);
        if (!valueFits(r->rule, value))
            return refuse(0x03);
        if (r->rule == Rule::RestartOrder)
            e.after = After::Restart;
        else if (r->rule == Rule::ResetOrder && sinceStartMs > kResetWindowMs)
            return refuse(0x04);
        else if (r->rule == Rule::ResetOrder)
            e.after = After::Reset;
        else
            e.writes.push_back({address, value});
        return e;
    }
    if (function == 0x10) {
        if (pdu.size() < 6)
            return refuse(0x03);
        const int first = wordAt(pdu, 1), count = wordAt(pdu, 3), bytes = quint8(pdu[5]);
        if (count < 1 || count > 123 || bytes != 2 * count || pdu.size() != 6 + bytes)
            return refuse(0x03);
        const Range* r = rangeOf(first);
        if (!r || !(r->access & WriteAll) || first != r->first || count != 10)
            return refuse(0x02);
        for (int i = 0; i < count; ++i) {
            const quint16 value = wordAt(pdu, 6 + 2 * i);
            if (!valueFits(r->rule, value))
                return refuse(0x03);
            e.writes.push_back({quint16(first + i), value});
        }
        return e;
    }
    return refuse(0x01);
}

// Every setting by its address; -1 for an address that holds none.
using Settings = std::array<int, 0x0700>;

Settings settingsOf(const ModuleModel& model, qint64 nowMs)
{
    Settings settings;
    settings.fill(-1);
    for (const Range& r : kMap) {
        if ((r.access & Read) && !(r.access & Live)) {
            for (int i = 0; i < r.count; ++i)
                settings[r.first + i] = model.reg(quint16(r.first + i), nowMs);
        }
    }
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using After = ModuleModel::Response::After;
    static constexpr qint64 kSteps[8] = {0, 1, 7, 150, 999, 1000, 2001, 86400000};
    Input in(data, size);
    LineConfig line;
    line.station = quint8(1 + in.byte() % 254);
    const bool strict = in.byte() & 0x01;
    qint64 now = 1000;
    ModuleModel model(line, 12345, strict, now);

    quint8 station = line.station;
    qint64 startedAt = now;
    Settings shadow = settingsOf(model, now);
    for (int a = 0; a < int(shadow.size()); ++a)
        FUZZ_CHECK(shadow[a] < 0 || valueFits(rangeOf(a)->rule, quint16(shadow[a])), say("factory setting ", a));

    for (int frameNo = 0; frameNo < 32 && in.left(); ++frameNo) {
        const quint8 control = in.byte();
        now += kSteps[control & 0x07];
        QByteArray frame = in.bytes(in.byte());
        if (control & 0x08)
            frame = referenceWithCrc(frame);
        const std::optional<quint8> forced = control & 0x10 ? std::optional<quint8>(in.byte()) : std::nullopt;

        const ModuleModel::Response response = model.handle(frame, now, forced);
        const auto context = [&] {
            return say("station ", station, ", frame ", hexText(frame), forced ? say(" (forced ", *forced, ")") : QString(),
                       " at ", now - startedAt, " ms: answer ", response.answer, " ", hexText(response.frame));
        };

        const bool addressed = frame.size() >= 4 && frame.size() <= 256 && referenceCrcOk(frame)
                               && (quint8(frame[0]) == 0 || quint8(frame[0]) == station);
        Expected expected;
        if (addressed)
            expected = forced ? Expected{forced, {}, After::Nothing} : expectedFor(frame, now - startedAt);
        FUZZ_CHECK(response.answer == (addressed && !(strict && quint8(frame[0]) == 0)), context());
        FUZZ_CHECK(response.after == expected.after, context());

        if (response.answer) {
            const QByteArray& reply = response.frame;
            const quint8 function = quint8(frame[1]);
            FUZZ_CHECK(reply.size() >= 5 && referenceCrcOk(reply) && quint8(reply[0]) == station, context());
            if (expected.exception) {
                FUZZ_CHECK(reply.size() == 5 && quint8(reply[1]) == (function | 0x80)
                               && quint8(reply[2]) == *expected.exception,
                           context());
            } else if (function == 0x03) {
                const int first = wordAt(frame, 2), count = wordAt(frame, 4);
                FUZZ_CHECK(reply.size() == 5 + 2 * count && quint8(reply[1]) == 0x03 && quint8(reply[2]) == 2 * count,
                           context());
                for (int i = 0; i < count; ++i) {
                    const quint16 address = quint16(first + i);
                    const quint16 value = wordAt(reply, 3 + 2 * i);
                    if (address < shadow.size() && shadow[address] >= 0)
                        FUZZ_CHECK(value == shadow[address], context());
                    const int channel = address - kTemperatureBase;
                    if (channel >= 0 && channel < 10 && shadow[kRateBase + channel] == 0)
                        FUZZ_CHECK(value == 0xF800, context());
                }
            } else {
                // A write: the echo of its register and its value (06) or count (10).
                FUZZ_CHECK(reply.mid(1, 5) == frame.mid(1, 5) && reply.size() == 8, context());
            }
        }

        for (const auto& [address, value] : expected.writes)
            shadow[address] = value;
        if (response.after == After::Restart) {
            model.restart(now);
            station = quint8(shadow[kStationRegister]);
            startedAt = now;
        } else if (response.after == After::Reset) {
            model.resetCommSettings();
            // The factory line: station 1, 9600 baud, one stop bit, no parity.
            station = 1;
            shadow[kStationRegister] = 1;
            shadow[0x001F] = 5;
            shadow[0x0022] = 0;
            shadow[0x0023] = 0;
        }
        FUZZ_CHECK(model.activeLine().station == station, context());
        // What a frame wrote is stored as it was written.
        for (const auto& [address, value] : expected.writes)
            FUZZ_CHECK(model.reg(address, now) == value, say(context(), ": register ", address));
    }
    // Only what was accepted changed, and every setting is still one its list holds.
    const Settings settings = settingsOf(model, now);
    for (int a = 0; a < int(settings.size()); ++a) {
        FUZZ_CHECK(settings[a] == shadow[a] && (settings[a] < 0 || valueFits(rangeOf(a)->rule, quint16(settings[a]))),
                   say("after the session, register ", a, " holds ", settings[a], ", expected ", shadow[a]));
    }
    return 0;
}
