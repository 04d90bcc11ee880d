// SPDX-License-Identifier: GPL-3.0-or-later
#include "numbertext.h"

#include <algorithm>
#include <limits>

namespace trm {

namespace {

// A copy of the locale that writes no group separators, so 12345 never comes out as "12,345".
QLocale withoutGroups(const QLocale& locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain;
}

// On a match stores its length, since locale signs and points may be longer than one character; an
// empty candidate is skipped, as it would match at any position.
bool startsWithAny(const QString& text, qsizetype at, const QStringList& candidates, qsizetype* length)
{
    for (const QString& c : candidates) {
        if (!c.isEmpty() && QStringView(text).mid(at).startsWith(c)) {
            *length = c.size();
            return true;
        }
    }
    return false;
}

// ASCII digit value of a character, accepting the locale's own zero digit range as well.
int digitValue(QChar c, QChar localeZero)
{
    // ASCII digits are always accepted; the locale range counts only when its zero is not ASCII
    // '0', otherwise any other character gives -1.
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    const int d = int(c.unicode()) - int(localeZero.unicode());
    return (localeZero != u'0' && d >= 0 && d <= 9) ? d : -1;
}

} // namespace

NumberReading readScaledWhole(const QString& text, int tenPower, const QLocale& locale)
{
    NumberReading result;
    const QString t = text.trimmed();
    qsizetype i = 0;
    qsizetype len = 0;
    bool negative = false;
    if (startsWithAny(t, i, {QStringLiteral("-"), locale.negativeSign()}, &len)) {
        negative = true;
        i += len;
    } else if (startsWithAny(t, i, {QStringLiteral("+"), locale.positiveSign()}, &len)) {
        i += len;
    }

    const QString zero = locale.zeroDigit();
    // A zero digit of more than one UTF-16 unit falls back to '0', so only ASCII digits are read.
    const QChar localeZero = zero.size() == 1 ? zero.at(0) : QChar(u'0');
    QString whole;
    QString fraction;
    bool pointSeen = false;
    while (i < t.size()) {
        const int d = digitValue(t.at(i), localeZero);
        if (d >= 0) {
            (pointSeen ? fraction : whole).append(QChar(u'0' + d));
            ++i;
        } else if (!pointSeen && startsWithAny(t, i, {QStringLiteral("."), locale.decimalPoint()}, &len)) {
            pointSeen = true;
            i += len;
        } else {
            // Any character that is neither a digit nor the first decimal point ends the reading
            // with the default result, so "1.2.3" and "12a" fail.
            return result;
        }
    }
    if (whole.isEmpty() && fraction.isEmpty())
        return result;

    // Move the decimal point tenPower places; what stays right of it only decides the rounding.
    QString shifted = whole;
    QString rest = fraction;
    // With tenPower 2, "12.345" gives shifted "1234" and rest "5"; "12.3" is padded to "1230" with
    // nothing left over.
    if (tenPower >= 0) {
        const QString moved = fraction.left(tenPower);
        shifted += moved + QString(tenPower - moved.size(), u'0');
        rest = fraction.mid(tenPower);
    } else {
        // With tenPower -2, "1234" gives shifted "12" and rest "34"; "5" gives an empty shifted
        // and rest "005".
        const int keep = int(qMax<qsizetype>(0, whole.size() + tenPower));
        shifted = whole.left(keep);
        rest = QString(qMax<qsizetype>(0, -tenPower - whole.size()), u'0') + whole.mid(keep) + fraction;
    }

    while (shifted.size() > 1 && shifted.startsWith(u'0'))
        shifted.remove(0, 1);
    // At most 18 digits always fit in qint64, even after the rounding step adds one.
    if (shifted.size() > 18) {
        result.status = NumberReading::OutOfRange;
        return result;
    }
    qint64 magnitude = shifted.isEmpty() ? 0 : shifted.toLongLong();

    if (!rest.isEmpty()) {
        result.rounded = std::any_of(rest.begin(), rest.end(), [](QChar c) { return c != u'0'; });
        const int first = rest.at(0).unicode() - u'0';
        bool beyondHalf = false;
        for (qsizetype k = 1; k < rest.size() && !beyondHalf; ++k)
            beyondHalf = rest.at(k) != u'0';
        // Rounds half to even: rest "5" leaves 1234 but turns 1235 into 1236, while "51" or "6"
        // always rounds up; rounded is set whenever any dropped digit is not zero.
        if (first > 5 || (first == 5 && (beyondHalf || magnitude % 2 == 1)))
            ++magnitude;
    }

    result.status = NumberReading::Ok;
    // The sign is applied after rounding the magnitude, so rounding is symmetric: "-12.345" with
    // tenPower 2 gives -1234.
    result.value = negative ? -magnitude : magnitude;
    return result;
}

NumberReading readScaledWholeIn(const QString& text, int tenPower, qint64 low, qint64 high, const QLocale& locale)
{
    NumberReading r = readScaledWhole(text, tenPower, locale);
    // The bounds apply to the scaled value, and only to a reading that was Ok.
    if (r.ok() && (r.value < low || r.value > high))
        r.status = NumberReading::OutOfRange;
    return r;
}

QString integerText(qint64 value, const QLocale& locale)
{
    return withoutGroups(locale).toString(value);
}

QString fixedText(qint64 scaled, int decimals, const QLocale& locale)
{
    if (decimals <= 0)
        return integerText(scaled, locale);
    const QLocale plain = withoutGroups(locale);
    qint64 unit = 1;
    for (int k = 0; k < decimals; ++k)
        unit *= 10;
    // Work on the magnitude as unsigned: -INT64_MIN does not fit.
    const quint64 magnitude = scaled < 0 ? quint64(0) - quint64(scaled) : quint64(scaled);
    // With scaled -1205 and decimals 2: unit 100, fraction "5" padded to "05", giving "-12.05";
    // the sign comes from scaled, so -5 with one decimal gives "-0.5".
    const QString fraction = plain.toString(qulonglong(magnitude % quint64(unit)));
    const QString zero = plain.zeroDigit();
    QString padded;
    for (qsizetype k = fraction.size(); k < decimals; ++k)
        padded += zero;
    padded += fraction;
    return (scaled < 0 ? plain.negativeSign() : QString()) + plain.toString(qulonglong(magnitude / quint64(unit)))
           + plain.decimalPoint() + padded;
}

QString shortestTenthsText(qint64 tenths, const QLocale& locale)
{
    // 250 gives "25", 255 gives "25.5", and -250 gives "-25" since its remainder is 0.
    return tenths % 10 == 0 ? integerText(tenths / 10, locale) : fixedText(tenths, 1, locale);
}

} // namespace trm
