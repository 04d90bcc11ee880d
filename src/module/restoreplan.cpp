// SPDX-License-Identifier: GPL-3.0-or-later
#include "restoreplan.h"

#include "parameters.h"

#include <QHash>

#include <algorithm>

namespace trm {

// Channel blocks come first, in channelBlocks() order, and b doubles as the block index that
// profileSettingIndex takes. A writableAll block gets one write of ten values from its base; any
// other block gets ten single writes at channelRegister(base, channel). A setting index outside
// profile.values yields 0 through QList::value.
QList<ProfileWrite> restoreWrites(const Profile& profile, const RestoreChoice& choice)
{
    QList<ProfileWrite> writes;
    const QList<const RegisterBlock*> blocks = channelBlocks();
    for (int b = 0; b < blocks.size(); ++b) {
        const RegisterBlock& block = *blocks.at(b);
        if (block.writableAll) {
            ProfileWrite write{block.base, {}, {}, false};
            for (int channel = 0; channel < kChannelCount; ++channel) {
                write.values << profile.values.value(profileSettingIndex(b, channel));
                write.settings << profileSettingIndex(b, channel);
            }
            writes << write;
            continue;
        }
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const int s = profileSettingIndex(b, channel);
            writes << ProfileWrite{channelRegister(block.base, channel), {profile.values.value(s)}, {s}, false};
        }
    }
    // Communication writes follow the channel writes and are flagged true; each is a single write
    // of one value.
    if (choice.channelsOnly)
        return writes;
    const QList<const RegisterBlock*> communication = communicationBlocks();
    for (int b = 0; b < communication.size(); ++b) {
        // Skipping the station leaves b counting the whole communication list, so the setting
        // indices of the later blocks still line up.
        if (choice.keepStation && communication.at(b)->block == Block::StationAddress)
            continue;
        const int s = profileSettingIndex(b, -1);
        writes << ProfileWrite{communication.at(b)->base, {profile.values.value(s)}, {s}, true};
    }
    return writes;
}

QString settingsSummary(const QList<int>& settings)
{
    // Per block, in the order first met: its channels as runs "CH1..CH4".
    QList<const RegisterBlock*> order;
    QHash<const RegisterBlock*, QList<int>> channels;
    for (int s : settings) {
        const ProfileSetting& setting = profileSettings().at(s);
        if (!channels.contains(setting.block))
            order << setting.block;
        channels[setting.block] << setting.channel;
    }
    QStringList parts;
    for (const RegisterBlock* block : order) {
        QList<int> list = channels.value(block);
        // A channel of -1 marks a communication setting, which is named by its parameter alone.
        if (list.contains(-1)) {
            parts << QLatin1String(block->parameter);
            continue;
        }
        std::sort(list.begin(), list.end());
        QStringList runs;
        for (int i = 0; i < list.size();) {
            int j = i;
            // The run grows while the next channel is exactly one more: sorted 0, 1, 3 gives
            // CH1..CH2 and then CH4.
            while (j + 1 < list.size() && list.at(j + 1) == list.at(j) + 1)
                ++j;
            runs << (i == j ? QStringLiteral("CH%1").arg(list.at(i) + 1)
                            : QStringLiteral("CH%1..CH%2").arg(list.at(i) + 1).arg(list.at(j) + 1));
            i = j + 1;
        }
        parts << QStringLiteral("%1 %2").arg(QLatin1String(block->parameter), runs.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral("; "));
}

QList<int> unwritableSettings(const Profile& profile)
{
    QList<int> settings;
    for (int s = 0; s < profileSettings().size(); ++s) {
        // A setting is listed when parseParameter rejects its stored text, whether or not a
        // restore would write it.
        if (!parseParameter(*profileSettings().at(s).block, profile.text(s)).ok)
            settings << s;
    }
    return settings;
}

QList<int> unwritableWrites(const Profile& profile, const RestoreChoice& choice)
{
    const QList<int> unwritable = unwritableSettings(profile);
    QList<int> written;
    // Going through the plan drops the settings that channelsOnly or keepStation leave unwritten.
    for (const ProfileWrite& w : restoreWrites(profile, choice)) {
        for (int s : w.settings) {
            if (unwritable.contains(s))
                written << s;
        }
    }
    return written;
}

} // namespace trm
