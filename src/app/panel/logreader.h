// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a temperature log back, as the live view and trm4821-cli watch write it
// (temperatureCsvHeader(), temperatureCsvRow()): the header, then per poll its ISO 8601 time with
// milliseconds and UTC offset and the ten channels in degrees with one decimal, a cell empty for a
// sensor error and every cell empty for a poll that got no answer.
//
// The writers end every row with a line end, so a last line without one was cut off (a full disk,
// a power cut), even where what is left of it would read as a row: its last cell may be missing
// its digits. Such a log loads up to its last whole row and says so; anything else that is not
// what the writers write is refused at its line.

#include "samplestore.h"

#include <QString>

class QIODevice;

namespace trm {

struct LogReading {
    enum class Outcome {
        Loaded,
        CutShort,   // loaded up to the last whole row
        Refused,    // not a temperature log from `line` on
        Unreadable, // could not be opened or read; `error` says why
    };
    enum class Fault {
        None,
        Header,    // the first line is not the log's header
        CellCount, // not eleven cells
        Time,      // the first cell is not a time as the writers write it
        Value,     // a channel's cell is not a temperature as the writers write it
    };

    Outcome outcome = Outcome::Loaded;
    Fault fault = Fault::None;
    qint64 line = 0; // Refused: the first line that is not part of a log; CutShort: the line cut off
    int cell = 0;    // Time and Value: the cell, 1 for the time
    qint64 rows = 0; // polls loaded
    QString error;
};

// Appends the log's polls to `into`; what a refused file has before its bad line stays there.
LogReading readTemperatureLog(QIODevice& device, SampleStore& into);
LogReading readTemperatureLog(const QString& path, SampleStore& into);

} // namespace trm
