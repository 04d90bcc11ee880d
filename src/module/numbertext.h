// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Numbers typed by the operator and numbers shown in the window, both in the user's locale.
// Typed decimals are read digit by digit, never through binary floating point, so that 12.7 is
// exactly 127 tenths and a tie really is a tie.

#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace trm {

struct NumberReading {
    enum Status { Ok, NotANumber, OutOfRange };
    Status status = NotANumber;
    qint64 value = 0;
    bool rounded = false; // digits beyond the scale were rounded away

    bool ok() const { return status == Ok; }
};

// The text times 10^tenPower, rounded to a whole number with ties to even. Accepted: surrounding
// spaces, one optional sign, decimal digits with at most one decimal point (the locale's, or '.').
// Group separators and exponents are refused. OutOfRange beyond the 64-bit range.
NumberReading readScaledWhole(const QString& text, int tenPower, const QLocale& locale = QLocale());

// readScaledWhole, then OutOfRange unless the value lies in [low, high].
NumberReading readScaledWholeIn(const QString& text, int tenPower, qint64 low, qint64 high,
                                const QLocale& locale = QLocale());

// Display forms. None uses group separators.
QString integerText(qint64 value, const QLocale& locale = QLocale());
// value / 10^decimals with exactly that many digits after the decimal point ("0.0", "0.00").
QString fixedText(qint64 scaled, int decimals, const QLocale& locale = QLocale());
// tenths / 10 with no more digits than needed: 120 -> "12", -3 -> "-0.3", 0 -> "0".
QString shortestTenthsText(qint64 tenths, const QLocale& locale = QLocale());

} // namespace trm
