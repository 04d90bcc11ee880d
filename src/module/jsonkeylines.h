// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the keys of a JSON document sit, by line: Qt's parser says what a document holds but not
// where, and a fault in a file a person edits is named by its line.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <limits>

namespace trm {

// The path of an object's or a list's closing bracket ("channels/2/}"): what is missing from it is
// noticed there, after any fault inside it (a misspelt key is named before the key it fails to supply).
inline const QString kClosingBracket = QStringLiteral("}");

// Where each key and each array element of a well-formed JSON document sits, by its path: keys
// joined with '/', array elements by their index ("channels/2/offset"), the closing bracket of an
// object or list as "}" under its path ("channels/2/}"). Keys that appear twice in
// one object are listed apart. The byte offset orders faults found on one line.
struct JsonLocation {
    int line = 1;
    int offset = 0;
};
struct JsonKeyLines {
    QHash<QString, JsonLocation> locations;
    QList<QPair<QString, JsonLocation>> duplicates;
    JsonLocation of(const QString& path) const { return locations.value(path); }
};
// How much of a document is noted: paths of at most `depth` names, list elements below `elements`.
// The rest is read through, not noted, so that a large document costs no memory beyond its bytes.
struct KeyLineLimits {
    int depth = std::numeric_limits<int>::max();
    int elements = std::numeric_limits<int>::max();
};
JsonKeyLines jsonKeyLines(const QByteArray& json, KeyLineLimits limits = {});

// Line (from 1) of a byte offset.
int lineOfOffset(const QByteArray& bytes, qsizetype offset);

} // namespace trm
