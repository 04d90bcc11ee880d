// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile.h"

#include "codetables.h"
#include "parameters.h"
#include "safefile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace trm {

namespace {

// These names double as parameter names looked up in the register map. Their order fixes each
// setting's index (see profileSettingIndex) and the key order profileText writes.
const char* const kCommunicationNames[] = {"station", "baud", "stop-bits", "parity"};
const char* const kChannelNames[] = {"rate", "input-type", "offset", "k", "b", "upper", "lower", "error-value"};
constexpr int kCommunicationCount = int(std::size(kCommunicationNames));
constexpr int kPerChannel = int(std::size(kChannelNames));
// The most registers that profileReads lets one merged read range span.
constexpr int kMaxReadCount = 10;


QString quoted(const QString& text)
{
    QString out(QLatin1Char('"'));
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

// ---- checking a document --------------------------------------------------------------------

struct Fault {
    // offset orders faults by place in the file; line is what the message shows.
    JsonLocation at;
    QString text;
};

// Checks a parsed profile against its bytes so that each fault can be named by line. While it
// checks, it fills the profile's values and the line each setting came from. One Checker is built
// per document and run once.
class Checker {
public:
    // A profile's paths are at most three names deep ("channels/2/offset") and its one list has ten
    // entries; anything deeper or later sits inside a value that is refused at its own key first.
    Checker(const QByteArray& bytes, const QJsonObject& root)
        : m_keys(jsonKeyLines(bytes, {3, kChannelCount + 1})), m_root(root)
    {
    }

    ProfileLoad run()
    {
        ProfileLoad load;
        // Every setting starts at 0 and is overwritten as each one is checked.
        load.profile.values = QList<quint16>(profileSettings().size(), 0);
        // A file of another kind or version is named as such before anything inside it.
        if (checkKind())
            checkTop(&load.profile);
        // With no fault at all, every setting was stored, because channels left unstored always
        // produce a "missing" or other fault.
        if (!m_first) {
            load.ok = true;
            load.lines = m_lines;
            return load;
        }
        // A failed load carries no partial values, only the earliest fault's line and text.
        load.profile = {};
        load.line = m_first->at.line;
        load.error = QStringLiteral("line %1: %2").arg(m_first->at.line).arg(m_first->text);
        return load;
    }

private:
    // Faults are found section by section, not in file order; only the earliest in the file is
    // kept, so that a file full of faults costs no more than one.
    bool earlierThanFirst(JsonLocation at) const { return !m_first || at.offset < m_first->at.offset; }
    // Resolves a key path such as "channels/2/offset" to where the key scan found it.
    void fault(const QString& path, const QString& text) { faultAt(m_keys.of(path), text); }
    void faultAt(JsonLocation at, const QString& text)
    {
        if (earlierThanFirst(at))
            m_first = Fault{at, text};
    }

    // A file's own text in a message: never more of it than a line can show.
    static QString clipped(const QString& s) { return s.size() > 40 ? s.left(40) + QStringLiteral("...") : s; }

    static QString shown(const QJsonValue& v)
    {
        // Describes a wrong value for a message: kinds by name, while strings and numbers are
        // shown clipped as the file gave them.
        switch (v.type()) {
        case QJsonValue::Null: return QStringLiteral("null");
        case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Array: return QStringLiteral("a list");
        case QJsonValue::Object: return QStringLiteral("an object");
        case QJsonValue::String: return quoted(clipped(v.toString()));
        case QJsonValue::Double: return clipped(numberText(v.toDouble()));
        case QJsonValue::Undefined: break;
        }
        return QStringLiteral("nothing");
    }

    // A JSON number as the operator would have typed it: whole numbers without a point, others in
    // their shortest exact decimal form, never an exponent.
    static QString numberText(double d)
    {
        if (!std::isfinite(d))
            return QStringLiteral("(not a number)");
        // Whole values below 1e15 convert exactly, so 12.0 prints as "12" and 12.5 as "12.5". 1e20
        // takes the 'f' form and so has no exponent.
        if (d == std::floor(d) && std::abs(d) < 1e15)
            return QString::number(qint64(d));
        return QString::number(d, 'f', QLocale::FloatingPointShortest);
    }

    static std::optional<QString> settingText(const QJsonValue& v)
    {
        // A value may be given as a string or as a number. A number is turned into text so that
        // 1.5 and "1.5" go through parseParameter alike. Anything else gives nullopt and is
        // refused by the caller.
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return numberText(v.toDouble());
        return std::nullopt;
    }

    // A station as a module may hold it, whatever a write would take.
    static ParameterValue heldStation(const QJsonValue& v)
    {
        // Only a JSON number counts here, and any whole number up to 65535 is taken.
        const auto number = wholeNumber(v, 0, 65535);
        return number ? ParameterValue{true, quint16(*number), {}} : ParameterValue{};
    }

    static std::optional<qint64> wholeNumber(const QJsonValue& v, qint64 low, qint64 high)
    {
        if (!v.isDouble())
            return std::nullopt;
        const double d = v.toDouble();
        // Only JSON numbers pass, so "5" as a string is refused while 5 and 5.0 both give 5. NaN,
        // fractions and values outside [low, high] give nullopt.
        if (!std::isfinite(d) || d != std::floor(d) || d < double(low) || d > double(high))
            return std::nullopt;
        return qint64(d);
    }

    void unknownNames(const QJsonObject& object, const QString& path, const QStringList& known, const QString& where)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (known.contains(it.key()))
                continue;
            const JsonLocation at = m_keys.of(joined(path, it.key()));
            // This check skips formatting a message that faultAt would drop anyway.
            if (earlierThanFirst(at))
                faultAt(at, QStringLiteral("unknown name %1%2; known here: %3")
                                .arg(quoted(clipped(it.key())), where, known.join(QStringLiteral(", "))));
        }
    }

    static QString joined(const QString& path, const QString& key) { return path.isEmpty() ? key : path + QLatin1Char('/') + key; }

    bool checkKind()
    {
        const QJsonValue format = m_root.value(QStringLiteral("format"));
        // Missing keys have no place of their own, so they are put at {1, 0}, which sorts before
        // every key.
        if (format.isUndefined())
            faultAt({1, 0}, QStringLiteral("format: missing; this is not a %1 file").arg(kProfileFormat));
        else if (format.toString() != kProfileFormat || !format.isString())
            fault(QStringLiteral("format"), QStringLiteral("format: %1 is not %2").arg(shown(format), quoted(kProfileFormat)));
        const QJsonValue version = m_root.value(QStringLiteral("version"));
        if (version.isUndefined())
            faultAt({1, 0}, QStringLiteral("version: missing"));
        else if (wholeNumber(version, kProfileVersion, kProfileVersion) != kProfileVersion)
            fault(QStringLiteral("version"), QStringLiteral("version: %1 is not one this program reads (it reads %2)")
                                                 .arg(shown(version))
                                                 .arg(kProfileVersion));
        // Only format and version can have faulted so far, so true means both are right. Otherwise
        // checkTop is skipped and the kind fault stands alone.
        return !m_first;
    }

    void checkTop(Profile* profile)
    {
        // The scan lists them in file order: the first is the only one that can be named.
        if (!m_keys.duplicates.isEmpty()) {
            const auto& [path, at] = m_keys.duplicates.first();
            faultAt(at, QStringLiteral("%1: given twice").arg(clipped(path.section(QLatin1Char('/'), -1))));
        }
        unknownNames(m_root, QString(),
                     {"format", "version", "module", "saved", "communication", "channels"}, QString());
        // Each section checks itself, and faultAt keeps whichever fault lies earliest in the file.
        // The order of these calls therefore does not change the result.
        checkModule(profile);
        checkSaved(profile);
        checkCommunication(profile);
        checkChannels(profile);
    }

    void checkModule(Profile* profile)
    {
        const QJsonValue module = m_root.value(QStringLiteral("module"));
        // module is optional, but when present it needs a model. identity is optional within it.
        if (module.isUndefined())
            return;
        if (!module.isObject())
            return fault(QStringLiteral("module"), QStringLiteral("module: takes an object with model and identity, not %1").arg(shown(module)));
        const QJsonObject object = module.toObject();
        unknownNames(object, QStringLiteral("module"), {"model", "identity"}, QStringLiteral(" in module"));
        const QJsonValue model = object.value(QStringLiteral("model"));
        if (model.isUndefined())
            fault(QStringLiteral("module/") + kClosingBracket, QStringLiteral("module: no \"model\""));
        else if (!model.isString() || model.toString() != kProfileModel)
            fault(QStringLiteral("module/model"), QStringLiteral("model: %1 is not %2").arg(shown(model), kProfileModel));
        const QJsonValue identity = object.value(QStringLiteral("identity"));
        if (identity.isUndefined())
            return;
        if (const auto number = wholeNumber(identity, 0, 65535))
            profile->identity = quint16(*number);
        else
            fault(QStringLiteral("module/identity"), QStringLiteral("identity: takes 0 to 65535, not %1").arg(shown(identity)));
    }

    void checkSaved(Profile* profile)
    {
        const QJsonValue saved = m_root.value(QStringLiteral("saved"));
        if (saved.isUndefined())
            return;
        // toString gives an empty string for a non-string, which makes an invalid time.
        // Milliseconds are dropped after the move to UTC, so "...14:05:00.250Z" is kept as
        // 14:05:00Z.
        QDateTime time = QDateTime::fromString(saved.toString(), Qt::ISODateWithMs).toUTC();
        if (time.isValid())
            time = time.addMSecs(-time.time().msec());
        // Only a time that writes out and reads back as itself (years 1 to 9999).
        if (!saved.isString() || !time.isValid() || QDateTime::fromString(time.toString(Qt::ISODate), Qt::ISODate) != time)
            return fault(QStringLiteral("saved"), QStringLiteral("saved: takes an ISO 8601 time such as "
                                                                 "2026-01-31T14:05:00Z, not %1").arg(shown(saved)));
        profile->saved = time;
    }

    // A negative channel means a communication setting, the same rule ProfileSetting and
    // profileSettingIndex use.
    static constexpr int kCommunication = -1;
    static constexpr int kNoChannel = -2; // an entry without a usable channel number

    // One setting's value into the profile.
    void checkSetting(Profile* profile, const QJsonObject& object, const QString& path, int blockPosition, int channel,
                      const QString& owner)
    {
        // blockPosition indexes the same name list that the caller loops over, so each position is
        // one name in kCommunicationNames or kChannelNames.
        const QList<const RegisterBlock*> blocks = channel == kCommunication ? communicationBlocks() : channelBlocks();
        const RegisterBlock& block = *blocks.at(blockPosition);
        const QString name = QLatin1String(block.parameter);
        const QString label = owner.isEmpty() ? name : QStringLiteral("%1 of %2").arg(name, owner);
        const QJsonValue v = object.value(name);
        if (v.isUndefined())
            return fault(joined(path, kClosingBracket), QStringLiteral("%1: no %2").arg(owner.isEmpty() ? path : owner, quoted(name)));
        const std::optional<QString> text = settingText(v);
        ParameterValue parsed = text ? parseParameter(block, *text) : ParameterValue{};
        // A station the write rule refuses is still held if it is a whole JSON number up to 65535.
        // A file may record any station a module holds.
        if (!parsed.ok && block.block == Block::StationAddress)
            parsed = heldStation(v);
        if (!parsed.ok)
            return fault(joined(path, name), QStringLiteral("%1: takes %2, not %3").arg(label, acceptedValues(block), shown(v)));
        // An entry with no usable channel number still has its values checked for faults, but they
        // have nowhere to go.
        if (channel != kNoChannel) {
            const int setting = profileSettingIndex(blockPosition, channel);
            profile->values[setting] = parsed.reg;
            // Records the line of each stored setting's key, handed back as load.lines.
            m_lines[setting] = m_keys.of(joined(path, name)).line;
        }
    }

    void checkCommunication(Profile* profile)
    {
        const QString path = QStringLiteral("communication");
        const QJsonValue section = m_root.value(path);
        // communication and channels are required, unlike module and saved.
        if (section.isUndefined())
            return faultAt({1, 0}, QStringLiteral("communication: missing"));
        if (!section.isObject())
            return fault(path, QStringLiteral("communication: takes an object, not %1").arg(shown(section)));
        const QJsonObject object = section.toObject();
        QStringList known;
        for (const char* name : kCommunicationNames)
            known << QLatin1String(name);
        unknownNames(object, path, known, QStringLiteral(" in communication"));
        for (int b = 0; b < kCommunicationCount; ++b)
            checkSetting(profile, object, path, b, kCommunication, QString());
    }

    void checkChannels(Profile* profile)
    {
        const QString path = QStringLiteral("channels");
        const QJsonValue section = m_root.value(path);
        if (section.isUndefined())
            return faultAt({1, 0}, QStringLiteral("channels: missing"));
        if (!section.isArray())
            return fault(path, QStringLiteral("channels: takes a list of the ten channels, not %1").arg(shown(section)));
        const QJsonArray list = section.toArray();
        QStringList known{QStringLiteral("channel")};
        for (const char* name : kChannelNames)
            known << QLatin1String(name);
        QHash<int, JsonLocation> seen; // channel position -> where it was first given
        // Ten entries at most: a list of a million is refused at its eleventh, unread.
        if (list.size() > kChannelCount)
            fault(joined(path, QString::number(kChannelCount)),
                  QStringLiteral("channels: takes the ten channels, not more (entry %1)").arg(kChannelCount + 1));
        for (int index = 0; index < std::min<qsizetype>(list.size(), kChannelCount); ++index) {
            const QString elementPath = joined(path, QString::number(index));
            const QJsonValue element = list.at(index);
            if (!element.isObject()) {
                fault(elementPath, QStringLiteral("channels: each entry takes an object, not %1").arg(shown(element)));
                continue;
            }
            const QJsonObject object = element.toObject();
            const QJsonValue number = object.value(QStringLiteral("channel"));
            const auto channelNumber = wholeNumber(number, 1, kChannelCount);
            // Stays kNoChannel when the number is missing, invalid or repeated.
            int channel = kNoChannel; // check the values, store none
            QString owner = QStringLiteral("entry %1 of channels").arg(index + 1);
            if (number.isUndefined()) {
                fault(joined(elementPath, kClosingBracket), QStringLiteral("%1: no \"channel\"").arg(owner));
            } else if (!channelNumber) {
                fault(joined(elementPath, QStringLiteral("channel")),
                      QStringLiteral("channel: takes 1 to %1, not %2").arg(kChannelCount).arg(shown(number)));
            } else {
                owner = QStringLiteral("CH%1").arg(*channelNumber);
                const int position = int(*channelNumber) - 1;
                const JsonLocation at = m_keys.of(joined(elementPath, QStringLiteral("channel")));
                // A repeated channel is faulted at its second entry, naming the first entry's
                // line. The second entry's values are checked but not stored.
                if (seen.contains(position)) {
                    faultAt(at, QStringLiteral("channel: CH%1 is given twice (first on line %2)")
                                    .arg(position + 1)
                                    .arg(seen.value(position).line));
                } else {
                    seen.insert(position, at);
                    channel = position;
                }
            }
            unknownNames(object, elementPath, known, QStringLiteral(" in ") + owner);
            for (int b = 0; b < kPerChannel; ++b)
                checkSetting(profile, object, elementPath, b, channel, owner);
        }
        // A channel whose entries all had bad numbers is never in seen, so it is also reported as
        // missing.
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (!seen.contains(channel))
                fault(joined(path, kClosingBracket), QStringLiteral("channels: CH%1 is missing").arg(channel + 1));
        }
    }

    // Line and offset of every key path in the bytes, plus any duplicate keys in file order.
    JsonKeyLines m_keys;
    QJsonObject m_root;
    // The earliest fault found so far, by file offset.
    std::optional<Fault> m_first;
    // Line of each setting's key, indexed like profileSettings().
    QList<int> m_lines = QList<int>(profileSettings().size(), 0);
};

} // namespace

// ---- settings -------------------------------------------------------------------------------

quint16 ProfileSetting::address() const
{
    // Communication settings live at the block's base register. A channel setting's register comes
    // from channelRegister.
    return channel < 0 ? block->base : channelRegister(block->base, channel);
}

int profileSettingIndex(int blockPosition, int channel)
{
    // Communication settings come first, then the settings of each channel in kChannelNames order.
    // With four communication names and eight per channel, channel index 2 (CH3) "offset" (b = 2)
    // is 4 + 2·8 + 2 = 22.
    return channel < 0 ? blockPosition : kCommunicationCount + channel * kPerChannel + blockPosition;
}

QString ProfileSetting::label() const
{
    const QString name = QLatin1String(block->parameter);
    // Produces labels such as "CH3 offset", or just the name for a communication setting.
    return channel < 0 ? name : QStringLiteral("CH%1 %2").arg(channel + 1).arg(name);
}

QList<const RegisterBlock*> communicationBlocks()
{
    QList<const RegisterBlock*> blocks;
    for (const char* name : kCommunicationNames)
        blocks << parameterBlock(QLatin1String(name));
    return blocks;
}

QList<const RegisterBlock*> channelBlocks()
{
    QList<const RegisterBlock*> blocks;
    for (const char* name : kChannelNames)
        blocks << parameterBlock(QLatin1String(name));
    return blocks;
}

const QList<ProfileSetting>& profileSettings()
{
    // Built once, in the same order profileSettingIndex computes, so a setting's index is its
    // position in this list.
    static const QList<ProfileSetting> kSettings = [] {
        QList<ProfileSetting> settings;
        for (const RegisterBlock* block : communicationBlocks())
            settings.append({block, -1});
        for (int channel = 0; channel < kChannelCount; ++channel) {
            for (const RegisterBlock* block : channelBlocks())
                settings.append({block, channel});
        }
        return settings;
    }();
    return kSettings;
}

quint16 Profile::communication(Block block) const
{
    // Returns the first communication setting on that block. values.value gives 0 when the list is
    // shorter, and 0 is also returned when no setting matches.
    for (int s = 0; s < profileSettings().size(); ++s) {
        if (profileSettings().at(s).communication() && profileSettings().at(s).block->block == block)
            return values.value(s);
    }
    return 0;
}

std::optional<LineFormat> Profile::lineFormat() const
{
    // The line format comes from the baud, parity and stop-bit codes held in the profile.
    return moduleLineFormat(communication(Block::BaudRate), communication(Block::Parity), communication(Block::StopBits));
}

QString Profile::text(int setting) const
{
    return parameterText(*profileSettings().at(setting).block, values.value(setting));
}

QList<RegisterRange> profileReads()
{
    // Identity is read too, though it is not a setting.
    QList<quint16> needed{registerBlock(Block::Identity).base};
    for (const ProfileSetting& s : profileSettings())
        needed << s.address();
    // Sorting and removing duplicates let the loop below grow ranges upward one address at a time.
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

    auto readable = [](int address) {
        const auto ref = findRegister(quint16(address));
        return ref && ref->block->readable;
    };
    QList<RegisterRange> ranges;
    for (quint16 address : needed) {
        if (!ranges.isEmpty()) {
            RegisterRange& last = ranges.last();
            const int end = last.first + last.count; // one past the last register read
            // An address joins the last range only if the range would then span fewer than
            // kMaxReadCount registers and every register in the gap is readable. For a range
            // 100..102 and address 105, 103 and 104 must be readable, and the range becomes
            // 100..105 (count 6). Address 112 would start a new range.
            bool bridge = address - last.first < kMaxReadCount;
            for (int a = end; bridge && a < address; ++a)
                bridge = readable(a);
            if (bridge) {
                last.count = quint16(address - last.first + 1);
                continue;
            }
        }
        ranges.append({address, 1});
    }
    return ranges;
}

std::optional<Profile> profileFromRegisters(const QHash<quint16, quint16>& registers)
{
    Profile profile;
    const quint16 identity = registerBlock(Block::Identity).base;
    // Identity is taken when present. The absence of any setting's register makes the whole result
    // nullopt.
    if (registers.contains(identity))
        profile.identity = registers.value(identity);
    for (const ProfileSetting& s : profileSettings()) {
        if (!registers.contains(s.address()))
            return std::nullopt;
        // Values are appended in profileSettings order, so index i matches setting i.
        profile.values << registers.value(s.address());
    }
    return profile;
}

QStringList unnamedValues(const Profile& profile)
{
    QStringList problems;
    // Finds values that would not survive being written out and read back: each value's text must
    // parse back to the same register. A code the table does not know, shown as "code N", fails.
    for (int i = 0; i < profileSettings().size(); ++i) {
        // A file carries any station, as the loader takes it (see loadProfile).
        if (profileSettings().at(i).block->block == Block::StationAddress)
            continue;
        const ParameterValue back = parseParameter(*profileSettings().at(i).block, profile.text(i));
        if (!back.ok || back.reg != profile.values.value(i))
            problems << QStringLiteral("%1 holds %2").arg(profileSettings().at(i).label(), profile.text(i));
    }
    return problems;
}

namespace {

ProfileLoad tooLarge()
{
    ProfileLoad load;
    load.line = 1;
    load.error = QStringLiteral("line 1: larger than %1 bytes; a %2 file takes a few KB")
                     .arg(kProfileSizeLimit)
                     .arg(kProfileFormat);
    return load;
}

} // namespace

ProfileFileLoad loadProfileFile(const QString& path)
{
    const FileRead read = readFileUpTo(path, kProfileSizeLimit);
    // A read error is passed on as the file's error, with no load result.
    if (!read.error.isEmpty())
        return {read.error, {}};
    // A file beyond the limit is refused without parsing.
    return {QString(), read.beyondLimit ? tooLarge() : loadProfile(read.bytes)};
}

ProfileLoad loadProfile(const QByteArray& bytes)
{
    // Also guards callers that pass bytes directly rather than through loadProfileFile.
    if (bytes.size() > kProfileSizeLimit)
        return tooLarge();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        ProfileLoad load;
        // The parser's byte offset becomes a line for the message.
        load.line = lineOfOffset(bytes, parseError.offset);
        load.error = QStringLiteral("line %1: not JSON: %2").arg(load.line).arg(parseError.errorString());
        return load;
    }
    if (!document.isObject()) {
        ProfileLoad load;
        load.line = 1;
        load.error = QStringLiteral("line 1: not a %1 file (no JSON object)").arg(kProfileFormat);
        return load;
    }
    // The Checker needs the raw bytes as well as the object, to place faults on lines.
    return Checker(bytes, document.object()).run();
}

QByteArray profileText(const Profile& profile)
{
    // The file is written by hand, with four-space indents and keys in a fixed order, so it reads
    // the same for the same profile.
    const QString in1 = QStringLiteral("    ");
    const QString in2 = in1 + in1;
    const QString in3 = in2 + in1;
    auto valueText = [&](int setting) {
        const QString text = profile.text(setting);
        // Code-table values are written as quoted text. Every other setting is written bare, as
        // parameterText gives it.
        return profileSettings().at(setting).block->encoding == Encoding::Code ? quoted(text) : text;
    };
    auto entry = [](const QString& indent, const QString& key, const QString& value) {
        return indent + quoted(key) + QStringLiteral(": ") + value;
    };

    QStringList top;
    top << entry(in1, QStringLiteral("format"), quoted(kProfileFormat));
    top << entry(in1, QStringLiteral("version"), QString::number(kProfileVersion));
    QStringList module{entry(in2, QStringLiteral("model"), quoted(kProfileModel))};
    // identity and saved are written only when the profile has them, and saved is converted to
    // UTC.
    if (profile.identity)
        module << entry(in2, QStringLiteral("identity"), QString::number(*profile.identity));
    top << entry(in1, QStringLiteral("module"), QStringLiteral("{\n") + module.join(QStringLiteral(",\n")) + QLatin1Char('\n') + in1 + QLatin1Char('}'));
    if (profile.saved.isValid())
        top << entry(in1, QStringLiteral("saved"), quoted(profile.saved.toUTC().toString(Qt::ISODate)));

    QStringList communication;
    for (int b = 0; b < kCommunicationCount; ++b)
        communication << entry(in2, QLatin1String(kCommunicationNames[b]), valueText(profileSettingIndex(b, -1)));
    top << entry(in1, QStringLiteral("communication"),
                 QStringLiteral("{\n") + communication.join(QStringLiteral(",\n")) + QLatin1Char('\n') + in1 + QLatin1Char('}'));

    QStringList channels;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        QStringList fields{entry(in3, QStringLiteral("channel"), QString::number(channel + 1))};
        for (int b = 0; b < kPerChannel; ++b)
            fields << entry(in3, QLatin1String(kChannelNames[b]), valueText(profileSettingIndex(b, channel)));
        channels << in2 + QStringLiteral("{\n") + fields.join(QStringLiteral(",\n")) + QLatin1Char('\n') + in2 + QLatin1Char('}');
    }
    top << entry(in1, QStringLiteral("channels"),
                 QStringLiteral("[\n") + channels.join(QStringLiteral(",\n")) + QLatin1Char('\n') + in1 + QLatin1Char(']'));
    return (QStringLiteral("{\n") + top.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n")).toUtf8();
}

QStringList profileDiff(const Profile& from, const Profile& to)
{
    QStringList lines;
    for (int i = 0; i < profileSettings().size(); ++i) {
        // Settings that differ appear as "label: old -> new", for example "CH1 offset: 0 -> 1.5".
        // A value missing from either list counts as 0.
        if (from.values.value(i) != to.values.value(i))
            lines << QStringLiteral("%1: %2 -> %3").arg(profileSettings().at(i).label(), from.text(i), to.text(i));
    }
    return lines;
}

} // namespace trm
