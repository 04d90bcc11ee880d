// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on a remote line: the port table's entry names the virtual module's TCP server on
// loopback by URL, as a Modbus TCP gateway or as a transparent serial server.

#include "apptestsupport.h"
#include "ccomm.h"
#include "filedialog.h"
#include "framecodec.h"
#include "frmmain.h"
#include "liveview.h"
#include "porttable.h"
#include "profiledialog.h"
#include "qtseriallib.h"
#include "scandialog.h"
#include "virtualmodule.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

constexpr int kPort = 20;

// The row's server of the module, listed as COM20 through the settings store.
struct RemoteBench {
    ScratchSettings settings;
    MessageRecorder messages;
    std::unique_ptr<trm::VirtualModule> module;
    QString url;
    std::unique_ptr<QtSerialLib> serial;
    std::unique_ptr<frmMain> window;

    bool start(bool modbusTcp, QString* error, trm::SimOptions options = {})
    {
        options.pty = false;
        (modbusTcp ? options.tcpListen : options.rtuTcpListen) = QStringLiteral("127.0.0.1:0");
        module = std::make_unique<trm::VirtualModule>(options);
        if (!module->start(error))
            return false;
        url = modbusTcp ? module->tcpUrl() : module->rtuTcpUrl();
        openSettingsStore()->setValue(QStringLiteral("Ports/COM%1").arg(kPort), url);
        // No platform default: no real device is ever listed, let alone opened.
        const PortTable ports = PortTable::empty().withSettings();
        serial = std::make_unique<QtSerialLib>(ports);
        window = std::make_unique<frmMain>(*serial, ports);
        return true;
    }

    // COM20 open at the rate the port group offers first; over TCP it has nothing to act on.
    bool openPort()
    {
        window->Slaveaddr->setText(QStringLiteral("1"));
        window->ComboPort->setCurrentIndex(0);
        window->Combt->setCurrentText(QStringLiteral("9600"));
        window->cmdOpenPort->click();
        return window->oComm->PortOpen();
    }

    // The monitor's lines after the start text, the sent and received labels joined to their frames.
    QStringList loggedLines() const
    {
        const QString startText = shownText("本软件不支持43000波特率\r\n", "This program does not support 43000 baud\r\n");
        QString text = window->monitorText().mid(startText.size());
        text.replace(QStringLiteral(": \r\n"), QStringLiteral(": "));
        return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};

} // namespace

class tst_WindowRemote : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aButtonReadsOverTheRemoteLine_data();
    void aButtonReadsOverTheRemoteLine();
    void theMenusWindowsWorkOverTheRemoteLine_data();
    void theMenusWindowsWorkOverTheRemoteLine();
};

void tst_WindowRemote::initTestCase()
{
    useSuiteLanguage();
}

void tst_WindowRemote::aButtonReadsOverTheRemoteLine_data()
{
    QTest::addColumn<bool>("modbusTcp");
    QTest::addColumn<QStringList>("logged");

    const QString sent = shownText("发送: ", "Sent: ");
    const QString received = shownText("接收: ", "Received: ");
    // CH1's temperature from station 1; over a gateway under an MBAP header, the module's CRC left off.
    QTest::newRow("Modbus TCP") << true
                                << QStringList{sent + "00 01 00 00 00 06 01 03 00 28 00 01", received + "00 01 00 00 00 05 01 03 02 00 FA"};
    QTest::newRow("RTU over TCP") << false << QStringList{sent + "01 03 00 28 00 01 04 02", received + "01 03 02 00 FA 38 07"};
}

void tst_WindowRemote::aButtonReadsOverTheRemoteLine()
{
    QFETCH(bool, modbusTcp);
    QFETCH(QStringList, logged);

    RemoteBench bench;
    QString error;
    QVERIFY2(bench.start(modbusTcp, &error), qPrintable(error));
    frmMain& window = *bench.window;
    QCOMPARE(window.ComboPort->count(), 1);
    QCOMPARE(window.ComboPort->itemText(0), QStringLiteral("COM20 (%1)").arg(bench.url));

    bench.module->setReg(0x0028, 250);
    QVERIFY(bench.openPort());
    QVERIFY(bench.messages.shown.isEmpty());

    QSignalSpy handled(&window, &frmMain::replyHandled);
    window.findChild<QPushButton*>(QStringLiteral("Command41"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 10000);
    QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("PT_T1"))->text(), QStringLiteral("25.0"));
    QCOMPARE(bench.loggedLines(), logged);

    // The far end goes away: a connection lost, in its own words, not a serial port unplugged.
    QSignalSpy closed(&window, &frmMain::portClosed);
    bench.module->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.messages.shown.isEmpty(), 10000);
    QCOMPARE(bench.messages.texts(), QStringList{shownText("网络连接已断开!", "The network connection was lost!")});
    QVERIFY(!window.oComm->PortOpen());
    QVERIFY(window.cmdOpenPort->isEnabled());
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.first().first().toString(), shownText("网络连接已断开", "The network connection was lost"));
}

void tst_WindowRemote::theMenusWindowsWorkOverTheRemoteLine_data()
{
    QTest::addColumn<bool>("modbusTcp");
    QTest::newRow("Modbus TCP") << true;
    QTest::newRow("RTU over TCP") << false;
}

// The search, the live view and a backup, each over the window's open remote line, with the module
// behind it at 19200 8O1 while the port group says 9600 8N1: nothing here may depend on the far end's
// line format, nor claim to know it.
void tst_WindowRemote::theMenusWindowsWorkOverTheRemoteLine()
{
    QFETCH(bool, modbusTcp);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    trm::SimOptions options;
    options.baudCode = 6;
    options.parityCode = 1;
    options.identity = 4321;
    RemoteBench bench;
    QString error;
    QVERIFY2(bench.start(modbusTcp, &error, options), qPrintable(error));
    frmMain& window = *bench.window;
    QVERIFY(bench.openPort());
    for (int channel = 0; channel < 10; ++channel)
        bench.module->setReg(0x0028 + channel, quint16(300 + channel));

    window.actionScanModules->trigger();
    auto* search = window.findChild<ScanDialog*>();
    QVERIFY(search);
    search->marginBox->setValue(100);
    QSignalSpy searched(search, &ScanDialog::scanFinished);
    search->btnStart->click();
    QTRY_COMPARE_WITH_TIMEOUT(searched.size(), 1, 60000);
    QCOMPARE(search->resultTable->rowCount(), 1);
    QStringList cells;
    for (int column = 0; column < search->resultTable->columnCount(); ++column)
        cells << search->resultTable->item(0, column)->text();
    QCOMPARE(cells, (QStringList{"-", "-", "-", "1", "4321"}));
    search->btnUse->click();
    QVERIFY(window.oComm->PortOpen());
    QCOMPARE(window.Slaveaddr->text(), QStringLiteral("1"));
    search->close();

    window.actionLiveView->trigger();
    auto* view = window.findChild<LiveView*>();
    QVERIFY(view);
    view->setIntervalMs(view->smallestIntervalMs());
    QSignalSpy polled(view, &LiveView::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 3, 30000);
    view->setPaused(true);
    QCOMPARE(view->log().counters().answered, view->log().counters().polls);
    for (int channel = 0; channel < 10; ++channel)
        QCOMPARE(view->log().channel(channel).last.tenths, qint16(300 + channel));
    view->close();

    const QString path = dir.filePath(QStringLiteral("remote.json"));
    setFileNameHandler([path](QWidget*, FileChoice, const QString&, const QString&) { return path; });
    window.actionBackupProfile->trigger();
    auto* backup = window.findChild<ProfileDialog*>();
    QVERIFY(backup);
    QSignalSpy ended(backup, &ProfileDialog::ended);
    QVERIFY(ended.wait(30000));
    setFileNameHandler({});
    QCOMPARE(ended.first().first().toBool(), true);
    QCOMPARE(backup->summary(), shownText("备份完成：84 项设置已保存到 %1", "Backup done: 84 settings saved to %1").arg(path));
    QVERIFY(QFile::exists(path));
}

QTEST_MAIN(tst_WindowRemote)
#include "tst_windowremote.moc"
