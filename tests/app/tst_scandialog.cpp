// SPDX-License-Identifier: GPL-3.0-or-later
// "工具 → 搜索模块" on the real window and the virtual module: the dialog finds the module on the
// port chosen in the port group, "使用" puts its settings into the port group and the station box,
// and the port group tells the truth before, during and after, with the port open or closed.

#include "baudtable.h"
#include "ccomm.h"
#include "scandialog.h"
#include "virtualbench.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <memory>

using namespace trm;

namespace {

SimOptions moduleAt19200Odd2()
{
    SimOptions options;
    options.baudCode = 6; // 19200
    options.parityCode = 1;
    options.stopCode = 2;
    options.station = 9;
    options.identity = 4321;
    return options;
}

QStringList rowTexts(const QTableWidget* table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

} // namespace

class tst_ScanDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useSuiteLanguage(); }
    void init();
    void cleanup();

    void findsAndUsesTheModule_data();
    void findsAndUsesTheModule();
    void theWindowsButtonsTakeTheirTurnDuringTheSearch();

private:
    ScanDialog* openDialog();
    // Clicks "开始搜索" and waits for the end.
    void scan(ScanDialog* dialog);
    // Reads the identity with the window's own button; its text, or empty without an answer.
    QString readIdentityInTheWindow();

    std::unique_ptr<VirtualBench> m_bench;
};

void tst_ScanDialog::init()
{
    m_bench = std::make_unique<VirtualBench>(moduleAt19200Odd2());
    m_bench->replyDelayMs = 50;
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    m_bench->window->ComboPort->setCurrentIndex(0);
}

void tst_ScanDialog::cleanup()
{
    m_bench.reset();
}

ScanDialog* tst_ScanDialog::openDialog()
{
    QAction* action = m_bench->window->findChild<QAction*>(QStringLiteral("actionScanModules"));
    if (!action || action->text() != shownText("搜索模块", "Scan for modules"))
        return nullptr;
    action->trigger();
    auto* dialog = m_bench->window->findChild<ScanDialog*>();
    // Generous: other builds share the machine, and a reply after its time-out is a miss.
    if (dialog)
        dialog->marginBox->setValue(100);
    return dialog;
}

void tst_ScanDialog::scan(ScanDialog* dialog)
{
    QSignalSpy finished(dialog, &ScanDialog::scanFinished);
    QVERIFY(dialog->btnStart->isEnabled());
    dialog->btnStart->click();
    QVERIFY(dialog->scanning());
    QVERIFY(!dialog->btnStart->isEnabled() && dialog->btnStop->isEnabled() && !dialog->btnUse->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(!dialog->scanning());
}

QString tst_ScanDialog::readIdentityInTheWindow()
{
    QSignalSpy handled(m_bench->window.get(), &frmMain::replyHandled);
    m_bench->window->findChild<QPushButton*>(QStringLiteral("Command29"))->click();
    if (!QTest::qWaitFor([&] { return handled.size() == 1; }, 20000))
        return {};
    if (handledResult(handled.first()).reply.kind != ReplyKind::Answer)
        return {};
    return m_bench->window->findChild<QLineEdit*>(QStringLiteral("random_ID"))->text();
}

void tst_ScanDialog::findsAndUsesTheModule_data()
{
    QTest::addColumn<bool>("portOpen");
    QTest::newRow("the window's port open at 9600 8N1: borrowed") << true;
    QTest::newRow("the window's port closed: opened for the search alone") << false;
}

void tst_ScanDialog::findsAndUsesTheModule()
{
    QFETCH(bool, portOpen);
    frmMain& window = *m_bench->window;
    if (portOpen) {
        m_bench->openPort(QStringLiteral("9600"));
        QVERIFY(window.oComm->PortOpen());
    } else {
        window.ComboPort->setCurrentIndex(-1);
    }
    ScanDialog* dialog = openDialog();
    QVERIFY(dialog);
    // With the window's port closed and none chosen there, the dialog offers the list's ports itself.
    QCOMPARE(dialog->portLabel->text(), shownText("串口: %1", "Port: %1").arg("COM97 (virtual module)"));
    QCOMPARE(dialog->portBox->isEnabled(), !portOpen);

    scan(dialog);

    QCOMPARE(dialog->statusLabel->text(), shownText("找到 1 个模块", "Modules found: 1"));
    QCOMPARE(dialog->resultTable->rowCount(), 1);
    QCOMPARE(rowTexts(dialog->resultTable, 0), (QStringList{"19200", "Odd", "2", "9", "4321"}));
    QCOMPARE(dialog->progressBar->value(), dialog->progressBar->maximum());
    // The port group still tells the truth: open at what it shows, or closed.
    QCOMPARE(window.oComm->PortOpen(), portOpen);
    QCOMPARE(window.cmdOpenPort->isEnabled(), !portOpen);
    QCOMPARE(window.cmdClosePort->isEnabled(), portOpen);
    QCOMPARE(window.Combt->currentText(), portOpen ? QStringLiteral("9600") : window.Combt->currentText());
    if (portOpen) {
        QCOMPARE(window.oComm->baudCode(), libraryBaudCode(9600));
        QCOMPARE(m_bench->serial->sio_getbaud(VirtualBench::kPort), 9600);
    }

    QVERIFY(dialog->btnUse->isEnabled());
    dialog->btnUse->click();

    QCOMPARE(window.Combt->currentText(), QStringLiteral("19200"));
    QCOMPARE(window.StopBit->currentText(), QStringLiteral("2"));
    QCOMPARE(window.Parity->currentText(), QStringLiteral("Odd"));
    QCOMPARE(window.Slaveaddr->text(), QStringLiteral("9"));
    QCOMPARE(window.ComboPort->currentText(), QStringLiteral("COM97 (virtual module)"));
    QCOMPARE(window.oComm->PortOpen(), portOpen);
    if (!portOpen)
        window.cmdOpenPort->click();
    // Open at the settings shown, and the module answers the window there.
    QCOMPARE(window.oComm->baudCode(), libraryBaudCode(19200));
    QCOMPARE(window.oComm->parityBits(), kParityOdd);
    QCOMPARE(window.oComm->stopBitCode(), kTwoStopBits);
    QCOMPARE(readIdentityInTheWindow(), QStringLiteral("4321"));
}

void tst_ScanDialog::theWindowsButtonsTakeTheirTurnDuringTheSearch()
{
    // The module is where the window's port is; the search goes on through every format.
    m_bench = std::make_unique<VirtualBench>();
    m_bench->replyDelayMs = 50;
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
    m_bench->openPort(QStringLiteral("9600"));
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    ScanDialog* dialog = openDialog();
    QVERIFY(dialog);
    dialog->allFormats->setChecked(true);
    dialog->marginBox->setValue(40);
    QSignalSpy finished(dialog, &ScanDialog::scanFinished);
    QSignalSpy progress(dialog->progressBar, &QProgressBar::valueChanged);
    dialog->btnStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(progress.size() >= 3, 20000);

    // Between two of the search's batches, at the window's own format.
    QCOMPARE(readIdentityInTheWindow(), QStringLiteral("12345"));
    QVERIFY2(finished.isEmpty(), "the search ended before the window's turn: nothing was shared");

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(rowTexts(dialog->resultTable, 0), (QStringList{"9600", "None", "1", "1", "12345"}));
    QCOMPARE(readIdentityInTheWindow(), QStringLiteral("12345"));
}

QTEST_MAIN(tst_ScanDialog)
#include "tst_scandialog.moc"
