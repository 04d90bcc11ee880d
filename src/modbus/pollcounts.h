// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the polls of a line went, counted alike by every front end that polls (trm4821-cli watch and
// publish, the live view): a poll is one attempt, and its result puts it in exactly one count, a
// lost port included, so that the counts always add up to the polls.

#include "modbusrtu.h"

#include <QtGlobal>

namespace trm {

struct PollCounts {
    qint64 polls = 0;
    qint64 answered = 0;
    qint64 timeouts = 0;   // no reply, or a reply that broke off
    qint64 crcErrors = 0;  // bad CRC, or too short to be a frame
    qint64 exceptions = 0;
    qint64 other = 0;      // a reply that does not fit, a bad echo or header, a lost port

    void add(ReplyKind kind)
    {
        ++polls;
        switch (kind) {
        case ReplyKind::Answer: ++answered; break;
        case ReplyKind::NoReply:
        case ReplyKind::Timeout: ++timeouts; break;
        case ReplyKind::CrcError:
        case ReplyKind::TooShort: ++crcErrors; break;
        case ReplyKind::Exception: ++exceptions; break;
        case ReplyKind::Mismatch:
        case ReplyKind::EchoMismatch:
        case ReplyKind::BadHeader:
        case ReplyKind::PortLost: ++other; break;
        }
    }
};

} // namespace trm
