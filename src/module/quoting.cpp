// SPDX-License-Identifier: GPL-3.0-or-later
#include "quoting.h"

namespace trm {

namespace {

// Format characters that reorder or hide the text around them on a terminal.
bool reordersText(char16_t c)
{
    // Arabic letter mark, left-to-right and right-to-left marks, the embeddings and overrides
    // U+202A to U+202E, and the isolates U+2066 to U+2069. These are format characters, not
    // control characters, so they need their own test.
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString escaped(const QString& text, bool inQuotes)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case '\n': out += QLatin1String("\\n"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        default: break;
        }
        if (inQuotes && (u == '"' || u == '\\')) {
            out += QLatin1Char('\\') + c;
        } else if (c.category() == QChar::Other_Control) {
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        } else if (reordersText(u)) {
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString withoutControls(const QString& text)
{
    return escaped(text, false);
}

QString quotedArgument(const QString& text)
{
    return QLatin1Char('"') + escaped(text, true) + QLatin1Char('"');
}

} // namespace trm
