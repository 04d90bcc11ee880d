// SPDX-License-Identifier: GPL-3.0-or-later
#include "jsonkeylines.h"

#include <QByteArrayView>
#include <QSet>

#include <algorithm>

namespace trm {

namespace {

// Walks a document Qt has already accepted; on anything unexpected it stops with what it has.
class KeyScanner {
public:
    // Holds a reference to the bytes, so they must outlive the scanner; jsonKeyLines keeps them
    // alive for the whole scan.
    KeyScanner(const QByteArray& bytes, KeyLineLimits limits) : m_s(bytes), m_limits(limits) {}

    // Reads the root value under the empty path at depth 0 and moves the result out, so each
    // scanner is used once.
    JsonKeyLines scan()
    {
        value(QString(), 0, true);
        return std::move(m_out);
    }

private:
    // Bounds the recursion of value(); a document nested deeper stops the scan with what was noted
    // so far.
    static constexpr int kMaxDepth = 2048;

    bool atEnd() const { return m_i >= m_s.size(); }
    // Whether a path of `depth` names (ending in element `index` of a list) is within the limits.
    bool noted(int depth, int index = 0) const { return depth <= m_limits.depth && index < m_limits.elements; }
    // At the end this yields '\0', which matches none of the characters the callers test for, so
    // they fall into their end or abandon branches.
    char peek() const { return atEnd() ? '\0' : m_s.at(m_i); }
    // Moving to the end makes every enclosing loop and check stop, so the partial result is kept.
    void abandon() { m_i = m_s.size(); }
    JsonLocation here() const { return {m_line, int(m_i)}; }

    // The only place lines are counted; in a document Qt accepted, strings hold no raw newline, so
    // skipping whitespace sees every one.
    void space()
    {
        while (!atEnd()) {
            const char c = m_s.at(m_i);
            if (c == '\n')
                ++m_line;
            else if (c != ' ' && c != '\t' && c != '\r')
                return;
            ++m_i;
        }
    }

    // Keys at the top level carry no leading slash: "channels", then "channels/2".
    static QString child(const QString& path, const QString& key) { return path.isEmpty() ? key : path + QLatin1Char('/') + key; }

    bool string(QString* text)
    {
        if (peek() != '"')
            return false;
        ++m_i;
        QByteArray pending;
        QString result;
        while (!atEnd()) {
            const char c = m_s.at(m_i++);
            if (c == '"') {
                *text = result + QString::fromUtf8(pending);
                return true;
            }
            if (c != '\\') {
                pending += c;
                continue;
            }
            if (atEnd())
                return false;
            result += QString::fromUtf8(pending);
            pending.clear();
            const char e = m_s.at(m_i++);
            switch (e) {
            case 'b': result += QLatin1Char('\b'); break;
            case 'f': result += QLatin1Char('\f'); break;
            case 'n': result += QLatin1Char('\n'); break;
            case 'r': result += QLatin1Char('\r'); break;
            case 't': result += QLatin1Char('\t'); break;
            case 'u': {
                bool ok = false;
                const uint unit = QByteArray(m_s.mid(m_i, 4)).toUInt(&ok, 16);
                if (!ok || m_i + 4 > m_s.size())
                    return false;
                m_i += 4;
                result += QChar(char16_t(unit));
                break;
            }
            default: result += QLatin1Char(e); break;
            }
        }
        return false;
    }

    // A value whose path has `depth` names. Below the limits nothing is noted, but all is read.
    void value(const QString& path, int depth, bool noting)
    {
        if (depth > kMaxDepth)
            return abandon();
        space();
        const char c = peek();
        if (c == '{') {
            ++m_i;
            // The object's keys have one name more than its path, so the depth limit is checked at
            // depth + 1.
            const bool keysNoted = noting && noted(depth + 1);
            QSet<QString> seen;
            space();
            if (peek() == '}') {
                // An empty object still notes its closing bracket, e.g. "a/}" for {"a": {}}.
                if (keysNoted)
                    m_out.locations.insert(child(path, kClosingBracket), here());
                ++m_i;
                return;
            }
            while (!atEnd()) {
                space();
                // A key's location is that of its opening quote.
                const JsonLocation at = here();
                QString key;
                if (!string(&key))
                    return abandon();
                // Beyond the limits the path stays empty and noting is passed on as false, so
                // nothing inside is noted either.
                const QString keyPath = keysNoted ? child(path, key) : QString();
                if (keysNoted) {
                    // The first occurrence is not listed as a duplicate; the second and later ones
                    // are.
                    if (seen.contains(key))
                        m_out.duplicates.append({keyPath, at});
                    seen.insert(key);
                    // Qt keeps the last of two equal keys; so does this map.
                    m_out.locations.insert(keyPath, at);
                }
                space();
                if (peek() != ':')
                    return abandon();
                ++m_i;
                value(keyPath, depth + 1, keysNoted);
                space();
                if (peek() == ',') {
                    ++m_i;
                    continue;
                }
                if (peek() == '}') {
                    if (keysNoted)
                        m_out.locations.insert(child(path, kClosingBracket), here());
                    ++m_i;
                } else {
                    abandon();
                }
                return;
            }
        } else if (c == '[') {
            ++m_i;
            const bool endNoted = noting && noted(depth + 1);
            space();
            if (peek() == ']') {
                if (endNoted)
                    m_out.locations.insert(child(path, kClosingBracket), here());
                ++m_i;
                return;
            }
            // Elements at or past the elements limit are read but not noted, while the closing
            // bracket is still noted when endNoted holds: with elements = 2, "a/0", "a/1" and
            // "a/}" are noted.
            for (int index = 0; !atEnd(); ++index) {
                space();
                const bool elementNoted = noting && noted(depth + 1, index);
                const QString elementPath = elementNoted ? child(path, QString::number(index)) : QString();
                if (elementNoted)
                    m_out.locations.insert(elementPath, here());
                value(elementPath, depth + 1, elementNoted);
                space();
                if (peek() == ',') {
                    ++m_i;
                    continue;
                }
                if (peek() == ']') {
                    if (endNoted)
                        m_out.locations.insert(child(path, kClosingBracket), here());
                    ++m_i;
                } else {
                    abandon();
                }
                return;
            }
        } else if (c == '"') {
            QString ignored;
            if (!string(&ignored))
                abandon();
        } else {
            // Numbers, true, false and null are skipped up to the next delimiter without checking,
            // since Qt has already accepted the document.
            while (!atEnd() && !QByteArrayView(",]} \t\r\n").contains(m_s.at(m_i)))
                ++m_i;
        }
    }

    const QByteArray& m_s;
    const KeyLineLimits m_limits;
    qsizetype m_i = 0;
    int m_line = 1;
    JsonKeyLines m_out;
};

} // namespace

int lineOfOffset(const QByteArray& bytes, qsizetype offset)
{
    return int(bytes.left(std::clamp<qsizetype>(offset, 0, bytes.size())).count('\n')) + 1;
}

JsonKeyLines jsonKeyLines(const QByteArray& json, KeyLineLimits limits)
{
    return KeyScanner(json, limits).scan();
}


} // namespace trm
