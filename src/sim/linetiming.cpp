// SPDX-License-Identifier: GPL-3.0-or-later
#include "linetiming.h"

namespace trm {

QList<Handover> handovers(const QList<LineBurst>& bursts, std::chrono::milliseconds latency)
{
    using std::chrono::microseconds;
    QList<Handover> out;
    microseconds lineFreeAt{0}; // the end of the previous burst on the wire
    Handover held;              // bytes waiting in the adapter
    microseconds lastArrival{0};
    for (const LineBurst& burst : bursts) {
        const microseconds start = lineFreeAt + burst.gapBefore;
        // The line stays busy through an empty burst's gap too, so that gap still delays the
        // bursts after it.
        lineFreeAt = start + burst.perChar * burst.bytes.size();
        if (burst.bytes.isEmpty())
            continue;
        if (latency.count() == 0) {
            out.append({lineFreeAt, burst.bytes});
            continue;
        }
        for (qsizetype i = 0; i < burst.bytes.size(); ++i) {
            const microseconds arrival = start + burst.perChar * (i + 1);
            // Checked before the byte is added: a quiet spell of at least latency since the last
            // byte empties the adapter first, and that handover is stamped when its timer ran out.
            if (!held.bytes.isEmpty() && arrival - lastArrival >= latency) {
                held.at = lastArrival + latency;
                out.append(held);
                held.bytes.clear();
            }
            held.bytes.append(burst.bytes[i]);
            lastArrival = arrival;
            // A full packet leaves at once. For example, byte 62 of a 100-byte burst is handed
            // over at its own arrival, and the other 38 bytes start a new packet.
            if (held.bytes.size() == kAdapterPacketBytes) {
                held.at = arrival;
                out.append(held);
                held.bytes.clear();
            }
        }
    }
    if (!held.bytes.isEmpty()) {
        held.at = lastArrival + latency;
        out.append(held);
    }
    return out;
}

} // namespace trm
