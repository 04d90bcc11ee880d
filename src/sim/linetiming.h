// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// When the bytes the module puts on its line reach the master's program: straight through, or
// through a USB adapter that holds what it received until its latency timer runs out. Pure: the
// virtual module sends what this says, tests read it without a line.

#include <QByteArray>
#include <QList>
#include <chrono>

namespace trm {

// A USB full-speed packet holds 64 bytes, two of which are the adapter's status.
inline constexpr int kAdapterPacketBytes = 62;

// Bytes the module sends in one go: `gapBefore` of silence after the previous burst ended (after the
// request, for the first), then one byte every `perChar`. A perChar of 0 stands for bytes that are at
// the adapter already, such as the echo of a request it has just sent.
struct LineBurst {
    std::chrono::microseconds gapBefore{0};
    QByteArray bytes;
    std::chrono::microseconds perChar{0};
};

// Bytes the master's program receives together, `at` after the request.
struct Handover {
    std::chrono::microseconds at{0};
    QByteArray bytes;

    friend bool operator==(const Handover&, const Handover&) = default;
};

// latency 0: each burst is handed over whole once its last byte is in. Otherwise the adapter holds
// received bytes until `latency` has passed without a new one or kAdapterPacketBytes are waiting.
QList<Handover> handovers(const QList<LineBurst>& bursts, std::chrono::milliseconds latency);

} // namespace trm
