// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A module's whole configuration as a file a person can read and edit: the communication settings
// and the eight settings of each of the ten channels, in the words and units the window shows
// (PT100, 12.5), read and checked with the command line's rules (parameters.h). Like the command line,
// a file is English: the rate off is written "off", so that a file reads alike whatever language the
// window speaks and diffs, greps and scripts see plain ASCII; files written before, with the window's
// 关闭, are still read.
//
// The file is JSON in one canonical layout (fixed key order, four-space indent, a final newline), so
// that a file this code wrote loads and writes back to the same bytes. A file is checked whole before
// anything uses it; the first fault is named with its line and its setting. Nothing here needs a
// QCoreApplication, a port or a widget.

#include "jsonkeylines.h"
#include "lineformat.h"
#include "registermap.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace trm {

inline const QString kProfileFormat = QStringLiteral("trm4821-profile");
inline constexpr int kProfileVersion = 1;
inline const QString kProfileModel = QStringLiteral("TRM4821-A");

// One setting a profile carries: a communication setting (channel -1) or a channel's setting.
struct ProfileSetting {
    const RegisterBlock* block = nullptr;
    int channel = -1; // 0 = CH1 .. 9 = CH10

    quint16 address() const;
    bool communication() const { return channel < 0; }
    // "baud", "CH3 offset"
    QString label() const;
};

// Every setting in file order: station, baud, stop-bits, parity, then CH1's eight settings (rate,
// input-type, offset, k, b, upper, lower, error-value), CH2's, ... CH10's.
const QList<ProfileSetting>& profileSettings();
QList<const RegisterBlock*> communicationBlocks();
QList<const RegisterBlock*> channelBlocks();
// The position in profileSettings() of a communication block's setting (channel -1) or a channel block's.
int profileSettingIndex(int blockPosition, int channel);

struct Profile {
    std::optional<quint16> identity; // the module's identity register, when known
    QDateTime saved;                 // UTC; invalid when the file gives no time
    QList<quint16> values;           // register values in profileSettings() order

    QString text(int setting) const; // the value as the file shows it
    // A communication setting's value (station, baud code, stop-bits code, parity code).
    quint16 communication(Block block) const;
    // The station and line format the communication settings stand for; nullopt for codes beyond
    // the module's lists.
    std::optional<LineFormat> lineFormat() const;
    bool operator==(const Profile&) const = default;
};

// The registers a backup reads, as few requests as the register map allows: the communication
// settings and the identity in one read, one ten-register read per channel setting.
struct RegisterRange {
    quint16 first = 0;
    quint16 count = 0;
};
QList<RegisterRange> profileReads();

// A profile from registers read with profileReads(); nullopt when one of them is missing.
std::optional<Profile> profileFromRegisters(const QHash<quint16, quint16>& registers);

// Settings whose module value no file can carry (a code the tables do not know): "CH3 input-type
// holds code 153". Empty when the profile writes out and loads back as itself.
QStringList unnamedValues(const Profile& profile);

struct ProfileLoad {
    bool ok = false;
    Profile profile;
    QList<int> lines; // the line of each setting, in profileSettings() order
    int line = 0;  // of the first fault
    QString error; // "line 17: offset of CH3: takes -3276.8 to 3276.7, not \"9999\""
};

// A profile is about 3 KB. Anything larger than this is refused before it is parsed, and a file is
// never read further than one byte past it.
inline constexpr qsizetype kProfileSizeLimit = 1024 * 1024;

// Checks the whole document; any bytes at all, nothing is trusted. Only the first fault in the file
// is named, and more than ten channel entries are refused at the eleventh. A station is taken as any
// 16-bit number, as the module may report one: whether a restore may write it is the restore's
// question (restoreplan.h), so that a backup of such a module still diffs and restores its channels.
ProfileLoad loadProfile(const QByteArray& bytes);

// A profile file read (no further than one byte past kProfileSizeLimit, so that a device or a FIFO
// that never ends is refused at once) and loaded. `readError` is the system's words when it cannot
// be read at all; `load` is then empty.
struct ProfileFileLoad {
    QString readError;
    ProfileLoad load;
};
ProfileFileLoad loadProfileFile(const QString& path);
// The canonical document.
QByteArray profileText(const Profile& profile);

// One line per setting that differs, from -> to: "CH3 offset: 0 -> 1.5", "baud: 9600 -> 19200".
QStringList profileDiff(const Profile& from, const Profile& to);

} // namespace trm
