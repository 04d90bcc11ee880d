// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An exact decimal read apart from numbertext's reader: a canonical ASCII text (optional '-' or '+',
// digits, at most one '.') times 10^tenPower, rounded to a whole number with ties to even, in
// 128-bit arithmetic. Digits far right of the point only decide the rounding, so they shrink to one
// sticky digit, which keeps every value in range of the arithmetic.

#include <QByteArray>
#include <optional>

namespace trm::fuzz {

struct ReferenceNumber {
    bool huge = false;  // the whole part alone reaches 10^18
    qint64 value = 0;   // otherwise the rounded value
    bool exact = true;  // nothing was rounded away
};

inline std::optional<ReferenceNumber> referenceScaled(const QByteArray& canonical, int tenPower)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < canonical.size() && (canonical[i] == '-' || canonical[i] == '+'))
        negative = canonical[i++] == '-';
    QByteArray digits;
    qsizetype fractionDigits = 0;
    bool point = false;
    for (; i < canonical.size(); ++i) {
        const char c = canonical[i];
        if (c >= '0' && c <= '9') {
            digits.append(c);
            fractionDigits += point ? 1 : 0;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits.isEmpty())
        return std::nullopt;

    // value = digits / 10^scale
    qsizetype scale = fractionDigits - tenPower;
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove(0, 1);
    if (digits == "0")
        return ReferenceNumber{false, 0, true};
    if (scale < 0) {
        if (digits.size() - scale > 18)
            return ReferenceNumber{true, 0, true};
        digits.append(QByteArray(-scale, '0'));
        scale = 0;
    }
    if (digits.size() - scale > 18)
        return ReferenceNumber{true, 0, true};
    constexpr qsizetype kKept = 19;
    if (scale > kKept) {
        const QByteArray tail = digits.right(qMin(digits.size(), scale - kKept));
        digits.chop(tail.size());
        if (digits.isEmpty())
            digits = "0";
        scale = kKept;
        if (tail.count('0') != tail.size()) {
            digits.append('1');
            ++scale;
        }
    }

    __int128 n = 0;
    for (char c : digits)
        n = n * 10 + (c - '0');
    __int128 unit = 1;
    for (qsizetype k = 0; k < scale; ++k)
        unit *= 10;
    __int128 whole = n / unit;
    const __int128 twiceRest = 2 * (n % unit);
    if (twiceRest > unit || (twiceRest == unit && whole % 2 == 1))
        ++whole;
    return ReferenceNumber{false, qint64(negative ? -whole : whole), twiceRest == 0};
}

} // namespace trm::fuzz
