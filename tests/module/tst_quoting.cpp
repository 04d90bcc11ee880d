// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's bytes in a message: nothing in them reaches the terminal as a control.

#include "quoting.h"

#include <QTest>

using namespace trm;

class tst_Quoting : public QObject {
    Q_OBJECT

private slots:
    void argumentsAreQuotedWithControlsEscaped_data();
    void argumentsAreQuotedWithControlsEscaped();
};

// Each row pairs a raw text with two expected forms. quotedArgument wraps the text in double
// quotes and also escapes quote and backslash. withoutControls adds no quotes and leaves quote and
// backslash as they are. Both turn controls into visible escapes.
void tst_Quoting::argumentsAreQuotedWithControlsEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("unquoted");

    QTest::newRow("plain") << "12,5" << "\"12,5\"" << "12,5";
    QTest::newRow("a quote and a backslash") << "a\"b\\c" << "\"a\\\"b\\\\c\"" << "a\"b\\c";
    QTest::newRow("a terminal escape that clears the screen") << "\x1b[2J" << "\"\\x1b[2J\"" << "\\x1b[2J";
    QTest::newRow("line ends and tabs") << "a\nb\r\tc" << "\"a\\nb\\r\\tc\"" << "a\\nb\\r\\tc";
    QTest::newRow("a bell and DEL") << QStringLiteral("\a\x7f") << "\"\\x07\\x7f\"" << "\\x07\\x7f";
    QTest::newRow("the one-byte CSI") << QString(QChar(0x9b)) + "31m" << "\"\\x9b31m\"" << "\\x9b31m";
    QTest::newRow("a direction override") << QString(QChar(0x202e)) + "gpj.exe" << "\"\\u202egpj.exe\"" << "\\u202egpj.exe";
    QTest::newRow("Chinese and symbols stay") << "关闭 +-150mV 4~20mA" << "\"关闭 +-150mV 4~20mA\"" << "关闭 +-150mV 4~20mA";
    // An empty text still gets its pair of quotes from quotedArgument and stays empty without
    // them.
    QTest::newRow("empty") << "" << "\"\"" << "";
}

void tst_Quoting::argumentsAreQuotedWithControlsEscaped()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QFETCH(QString, unquoted);
    QCOMPARE(quotedArgument(text), quoted);
    QCOMPARE(withoutControls(text), unquoted);
}

QTEST_GUILESS_MAIN(tst_Quoting)
#include "tst_quoting.moc"
