// SPDX-License-Identifier: GPL-3.0-or-later
// The number text reader, in several locales: a value read equals the exact decimal conversion of
// the text, a text is refused exactly when it is not a number, and every display form reads back
// as the value it shows.
//
// Input: a locale byte, a control byte, then either a text or (control bit 7) a value to display.
// Control bit 6 spells the text from the locale's own pieces (digits, signs, point, separators),
// one piece per input byte, so that mutations land on the characters that matter.

#include "decimalreference.h"
#include "fuzzcheck.h"
#include "numbertext.h"

#include <QList>
#include <QLocale>

using namespace trm;
using namespace trm::fuzz;

namespace {

const QList<QLocale>& locales()
{
    // Latin digits with either point; native digits with their own point and signs.
    static const QList<QLocale> list = {
        QLocale::c(),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::Chinese, QLocale::China),
        QLocale(QLocale::Arabic, QLocale::Egypt),
        QLocale(QLocale::Persian, QLocale::Iran),
        QLocale(QLocale::Bengali, QLocale::Bangladesh),
        QLocale(QLocale::German, QLocale::Switzerland),
    };
    return list;
}

QString spelled(Input& in, const QLocale& locale)
{
    const QString zero = locale.zeroDigit();
    QString text;
    while (in.left()) {
        const quint8 b = in.byte();
        switch (b % 16) {
        case 0: text += locale.decimalPoint(); break;
        case 1: text += locale.negativeSign(); break;
        case 2: text += locale.positiveSign(); break;
        case 3: text += locale.groupSeparator(); break;
        case 4: text += locale.exponential(); break;
        case 5: text += QChar(u" .-+\t,e"[b / 16 % 7]); break;
        case 6:
        case 7:
        case 8: text += QChar(u'0' + b / 16 % 10); break;
        default:
            if (zero.size() == 1)
                text += QChar(zero.at(0).unicode() + b / 16 % 10);
            else
                text += QChar(u'0' + b / 16 % 10);
            break;
        }
    }
    return text;
}

// The text as canonical ASCII: what the reader should take it for.
QByteArray canonical(const QString& text, const QLocale& locale)
{
    const QString t = text.trimmed();
    const QString zero = locale.zeroDigit();
    QByteArray out;
    qsizetype i = 0;
    auto take = [&](const QString& piece) {
        if (!piece.isEmpty() && QStringView(t).mid(i).startsWith(piece)) {
            i += piece.size();
            return true;
        }
        return false;
    };
    if (take(QStringLiteral("-")) || take(locale.negativeSign()))
        out += '-';
    else if (take(QStringLiteral("+")) || take(locale.positiveSign()))
        out += '+';
    while (i < t.size()) {
        const QChar c = t.at(i);
        if (c >= u'0' && c <= u'9') {
            out += char(c.unicode());
            ++i;
        } else if (zero.size() == 1 && c.unicode() >= zero.at(0).unicode() && c.unicode() <= zero.at(0).unicode() + 9) {
            out += char('0' + (c.unicode() - zero.at(0).unicode()));
            ++i;
        } else if (!out.contains('.') && (take(QStringLiteral(".")) || take(locale.decimalPoint()))) {
            out += '.';
        } else {
            out += '?';
            break;
        }
    }
    return out;
}

void checkReading(const QString& text, int tenPower, const QLocale& locale, qint64 low, qint64 high)
{
    const QByteArray ascii = canonical(text, locale);
    const auto expected = referenceScaled(ascii, tenPower);
    const NumberReading r = readScaledWhole(text, tenPower, locale);
    const auto context = [&] {
        return say("\"", text, "\" (", QString::fromLatin1(ascii), ") x 10^", tenPower, " in ", locale.name(),
                   ": status ", int(r.status), ", value ", r.value);
    };
    if (!expected) {
        FUZZ_CHECK(r.status == NumberReading::NotANumber, context());
        return;
    }
    if (expected->huge) {
        FUZZ_CHECK(r.status == NumberReading::OutOfRange, context());
        return;
    }
    FUZZ_CHECK(r.ok() && r.value == expected->value, say(context(), ", expected ", expected->value));

    const NumberReading bounded = readScaledWholeIn(text, tenPower, low, high, locale);
    const bool inside = low <= expected->value && expected->value <= high;
    FUZZ_CHECK(bounded.status == (inside ? NumberReading::Ok : NumberReading::OutOfRange), context());
    FUZZ_CHECK(!inside || bounded.value == expected->value, context());
}

void checkDisplay(qint64 value, int decimals, const QLocale& locale)
{
    // Shown values come from 16-bit registers; the reader takes up to 18 digits.
    value %= 1000000000000000000LL;
    const auto readsBack = [&](const QString& shown, int tenPower) {
        const NumberReading r = readScaledWhole(shown, tenPower, locale);
        FUZZ_CHECK(r.ok() && r.value == value,
                   say(value, " shown as \"", shown, "\" in ", locale.name(), " reads back as ", r.value, " (status ",
                       int(r.status), ")"));
    };
    readsBack(integerText(value, locale), 0);
    readsBack(fixedText(value, decimals, locale), decimals);
    readsBack(shortestTenthsText(value, locale), 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const QLocale& locale = locales().at(in.byte() % locales().size());
    const quint8 control = in.byte();
    const int tenPower = int(control % 9) - 2; // -2 .. 6
    if (control & 0x80) {
        qint64 value = 0;
        for (int k = 0; k < 8; ++k)
            value = qint64(quint64(value) << 8 | in.byte());
        checkDisplay(value, int(control % 5), locale);
        return 0;
    }
    const qint64 low = qint16(in.word());
    const qint64 high = low + in.word();
    const QString text = control & 0x40 ? spelled(in, locale) : QString::fromUtf8(in.rest());
    checkReading(text, tenPower, locale, low, high);
    return 0;
}
