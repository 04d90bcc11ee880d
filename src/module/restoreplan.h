// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a restore writes, and in which order: the write plan of a profile, and the words for the
// settings it names. Pure functions of the profile.

#include "profile.h"

#include <QList>
#include <QString>

namespace trm {

// Writes planned for a restore, in order: channel settings first (a ten-register write where the
// block takes one), then the communication settings, each as one single write.
struct ProfileWrite {
    quint16 first = 0;
    QList<quint16> values;   // one, or ten for a ten-register write
    QList<int> settings;     // positions in profileSettings()
    bool communication = false;
};
struct RestoreChoice {
    bool channelsOnly = false; // no communication settings at all
    bool keepStation = false;  // never the station address
};
QList<ProfileWrite> restoreWrites(const Profile& profile, const RestoreChoice& choice);

// "rate CH1..CH10; offset CH1..CH2, CH4; baud": settings named compactly, channels as ranges.
QString settingsSummary(const QList<int>& settings);

// Settings the profile holds at a value no write would set (a station outside the module's 1..254,
// as a module that answers at any address may report): the file keeps them, a restore that would
// write one is refused.
QList<int> unwritableSettings(const Profile& profile);
// Those of them the restore would write.
QList<int> unwritableWrites(const Profile& profile, const RestoreChoice& choice);

} // namespace trm
