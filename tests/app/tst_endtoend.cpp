// SPDX-License-Identifier: GPL-3.0-or-later
// The real window on the virtual module over a pseudo-terminal.

#include "virtualbench.h"
#include "ccomm.h"
#include "demomodule.h"
#include "framecodec.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

// Drives the real main window against a simulated module through VirtualBench, which init builds
// afresh for each test and cleanup destroys, so no open port, module register or recorded message
// carries over between tests. Tests open the port, then send requests through SendCommand or by
// clicking named buttons. They wait on the replyHandled signal with QSignalSpy before checking the
// decoded fields, the monitor log and the module's counters. The module can be told to split, drop
// or corrupt its replies, which exercises the window's reply timer and its one-request-at-a-time
// exchange.
class tst_EndToEnd : public QObject {
    Q_OBJECT

private slots:
    // Sets the interface language before any window exists, so every shownText comparison below
    // matches the text the window was built with.
    void initTestCase() { useSuiteLanguage(); }
    void init();
    void cleanup();

    void portListShowsTheVirtualModule();
    void demoModeFirstStartAnswersAtOnce();
    void exchange_data();
    void exchange();
    void closedPortSendsNothing();
    void quickPressesEachGetTheirOwnReply();
    void silenceIsLoggedAndTheWaitingPressGoesOut();
    void corruptedReplyIsLoggedNotDecoded();

private:
    // Finds the button by object name and clicks it; a name the window lacks gives a null pointer
    // here, so the names passed must match the window's object names exactly.
    void press(const char* button) { m_bench->window->findChild<QPushButton*>(QLatin1String(button))->click(); }
    QString field(const char* name) const
    {
        // Reads a line edit by object name; the same exact-name rule as press applies.
        return m_bench->window->findChild<QLineEdit*>(QLatin1String(name))->text();
    }
    // The monitor's lines after the start text, with the sent and received labels joined to their frames.
    QStringList loggedLines() const
    {
        // Cuts the fixed start text off by its length, then folds each label that ends in ": "
        // into the line after it. For example "Sent: \r\n01 03 …\r\n" becomes the single entry
        // "Sent: 01 03 …". SkipEmptyParts drops the empty piece after the final line break.
        QString text = m_bench->window->monitorText().mid(
            shownText("本软件不支持43000波特率\r\n", "This program does not support 43000 baud\r\n").size());
        text.replace(QStringLiteral(": \r\n"), QStringLiteral(": "));
        return text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    static QString sent() { return shownText("发送: ", "Sent: "); }
    static QString received() { return shownText("接收: ", "Received: "); }

    std::unique_ptr<VirtualBench> m_bench;
};

void tst_EndToEnd::init()
{
    // start must succeed before any test body runs; when it fails, its error text becomes the
    // failure message.
    m_bench = std::make_unique<VirtualBench>();
    QString error;
    QVERIFY2(m_bench->start(&error), qPrintable(error));
}

void tst_EndToEnd::cleanup()
{
    // Resetting here destroys the window and the module before the next init builds new ones.
    m_bench.reset();
}

void tst_EndToEnd::portListShowsTheVirtualModule()
{
    // Only the bench's virtual port is listed, and opening it must reach the same number, 97,
    // through oComm.
    QCOMPARE(m_bench->window->ComboPort->count(), 1);
    QCOMPARE(m_bench->window->ComboPort->itemText(0), QStringLiteral("COM97 (virtual module)"));
    m_bench->openPort();
    QVERIFY(m_bench->window->oComm->PortOpen());
    QCOMPARE(m_bench->window->oComm->portNumber(), 97);
}

// `trm4821 --virtual-module` with nothing stored: "打开", then any "读取", works at once.
void tst_EndToEnd::demoModeFirstStartAnswersAtOnce()
{
    // Builds its own port table, demo module and window instead of using the bench's, so that this
    // start sees nothing stored.
    PortTable ports;
    DemoModule demo;
    QString error;
    QVERIFY2(demo.start(ports, &error), qPrintable(error));
    QtSerialLib serial(ports);
    // Passing the demo's line lets the window choose the module's port, rate and station itself,
    // so the open click needs no earlier selection.
    frmMain window(serial, ports, demo.line());
    QSignalSpy handled(&window, &frmMain::replyHandled);

    window.cmdOpenPort->click();
    QVERIFY(window.oComm->PortOpen());
    window.findChild<QPushButton*>(QStringLiteral("Command37"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 10000);
    QVERIFY(handledResult(handled.first()).reply.isAnswer());
    QVERIFY(!window.findChild<QLineEdit*>(QStringLiteral("device_Temp"))->text().trimmed().isEmpty());
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_EndToEnd::exchange_data()
{
    // Three bursts 200 ms apart stay inside the window's 300 ms reply timer, which restarts on
    // each burst, so they must still be joined into one reply.
    QTest::addColumn<int>("bursts");
    QTest::addColumn<int>("gapMs");

    QTest::newRow("reply in one piece") << 1 << 0;
    QTest::newRow("reply in bursts 200 ms apart") << 3 << 200;
}

void tst_EndToEnd::exchange()
{
    QFETCH(int, bursts);
    QFETCH(int, gapMs);

    // Set before the port opens, so the very first reply is already split.
    m_bench->module.splitReplies(bursts, gapMs);
    m_bench->openPort();
    QVERIFY(m_bench->window->oComm->PortOpen());
    QSignalSpy decoded(m_bench->window.get(), &frmMain::replyHandled);
    QSignalSpy sent(m_bench->window->oComm.get(), &cComm::OnSend);
    // Set to 22 and checked again at the end: handling the reply must leave CmdType unchanged.
    m_bench->window->CmdType = 22;

    // Station 00 request; SendCommand appends the two CRC bytes 05 D3, as the OnSend check below
    // shows.
    m_bench->window->SendCommand(QStringLiteral("00 03 00 28 00 01"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().first().toByteArray(), QByteArray::fromHex("00030028000105D3"));

    QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), 1, 10000);
    const QByteArray reply = handledResult(decoded.first()).reply.bytes;
    // The decoded reply must pass the CRC check, be 7 bytes long and carry 03 02 in its second and
    // third bytes.
    QVERIFY(CheckCRC(reply, qint16(reply.size())));
    QCOMPARE(reply.size(), 7);
    QCOMPARE(reply.mid(1, 2), QByteArray::fromHex("0302"));
    // The monitor holds exactly the start line, the sent label and frame, and the received label
    // with the reply in hex, so a split reply was logged only once.
    QCOMPARE(m_bench->window->monitorText(),
             shownText("本软件不支持43000波特率\r\n发送: \r\n00 03 00 28 00 01 05 D3\r\n接收: \r\n",
                       "This program does not support 43000 baud\r\nSent: \r\n00 03 00 28 00 01 05 D3\r\nReceived: \r\n")
                 + GetHEXString(reply) + QStringLiteral("\r\n"));
    // Whatever the bursts, the reply is decoded once and nothing is left behind: the whole reply was
    // in the line once the module counted its frame handled, and nothing waits to be judged.
    QTRY_COMPARE_WITH_TIMEOUT(m_bench->module.stats().framesHandled, quint64(1), 10000);
    // Once the module has counted the frame as handled, the reply timer is stopped, the exchange
    // waits for nothing, and the receive buffer is empty.
    QVERIFY(!m_bench->window->Timer1->isActive());
    QVERIFY(!m_bench->window->exchange()->awaitingReply());
    QCOMPARE(decoded.size(), 1);
    QCOMPARE(m_bench->window->oComm->DataLen(), 0);
    QCOMPARE(m_bench->window->CmdType, 22);
    QVERIFY(m_bench->messages.shown.isEmpty());
}

void tst_EndToEnd::closedPortSendsNothing()
{
    // The port is never opened here; the monitor is captured so the test can show that the refused
    // send logs nothing.
    const QString before = m_bench->window->monitorText();
    QSignalSpy sent(m_bench->window->oComm.get(), &cComm::OnSend);
    m_bench->window->SendCommand(QStringLiteral("00 03 00 28 00 01"));
    QCOMPARE(sent.size(), 0);
    // The refusal is a single message box, and it carries the application title.
    QCOMPARE(m_bench->messages.texts(), QStringList{shownText("串口未打开!", "The port is not open!")});
    QCOMPARE(m_bench->messages.shown.first().title, shownText("TRM4821-A 调试软件V1.0", "TRM4821-A Commissioning Tool V1.0"));
    QCOMPARE(m_bench->window->monitorText(), before);
}

// Before the exchange waited its turn, a second press within half a second put both frames in one
// block: both replies were lost, or CH1's value showed in CH2's box.
void tst_EndToEnd::quickPressesEachGetTheirOwnReply()
{
    // Register 0x0028 holds 250 (00 FA in the reply) and 0x0029 holds 261 (01 05), which must show
    // as 25.0 and 26.1.
    m_bench->module.setReg(0x0028, 250);
    m_bench->module.setReg(0x0029, 261);
    // Station 1, so every frame below starts with 01.
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    m_bench->openPort();
    QSignalSpy handled(m_bench->window.get(), &frmMain::replyHandled);

    press("Command41");
    // 100 ms is shorter than the 300 ms reply timer, so the second press arrives while the first
    // exchange is still waiting.
    QTest::qWait(100);
    press("Command43");
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 2, 10000);

    QCOMPARE(field("PT_T1"), QStringLiteral("25.0"));
    QCOMPARE(field("PT_T2"), QStringLiteral("26.1"));
    // Each sent frame is followed by its own reply before the next frame goes out, so the second
    // request waited for the first reply.
    QCOMPARE(loggedLines(), (QStringList{sent() + "01 03 00 28 00 01 04 02", received() + "01 03 02 00 FA 38 07",
                                         sent() + "01 03 00 29 00 01 55 C2", received() + "01 03 02 01 05 79 D7"}));
    // The module saw two separate frames, not one joined block.
    QCOMPARE(m_bench->module.stats().framesReceived, quint64(2));
}

void tst_EndToEnd::silenceIsLoggedAndTheWaitingPressGoesOut()
{
    m_bench->module.setReg(0x0029, 261);
    // The module stays silent on the first request only.
    m_bench->module.dropReplies(1);
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    m_bench->openPort();
    QSignalSpy handled(m_bench->window.get(), &frmMain::replyHandled);

    press("Command41");
    // No wait between the presses, so the second must queue behind the first, which gets no reply.
    press("Command43");
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 2, 10000);

    // The silence is logged in place of a reply, and only then does the queued request go out.
    QCOMPARE(loggedLines(), (QStringList{sent() + "01 03 00 28 00 01 04 02", shownText("无应答", "No reply"),
                                         sent() + "01 03 00 29 00 01 55 C2", received() + "01 03 02 01 05 79 D7"}));
    // PT_T1 keeps its single-space empty text because no value arrived for it.
    QCOMPARE(field("PT_T1"), QStringLiteral(" "));
    QCOMPARE(field("PT_T2"), QStringLiteral("26.1"));
}

void tst_EndToEnd::corruptedReplyIsLoggedNotDecoded()
{
    m_bench->module.setReg(0x0028, 250);
    // The module damages the CRC of its first reply only.
    m_bench->module.corruptCrc(1);
    m_bench->window->Slaveaddr->setText(QStringLiteral("1"));
    m_bench->openPort();
    QSignalSpy handled(m_bench->window.get(), &frmMain::replyHandled);

    press("Command41");
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, 10000);

    const QStringList lines = loggedLines();
    // Only two lines are logged, the sent frame and the bad-CRC block, and the block is not
    // decoded.
    QCOMPARE(lines.size(), 2);
    // Only the leading five bytes are compared, because the damaged CRC bytes at the end differ.
    QVERIFY2(lines.at(1).startsWith(shownText("接收 (校验错误): ", "Received (bad CRC): ") + "01 03 02 00 FA "),
             qPrintable(lines.at(1)));
    QCOMPARE(field("PT_T1"), QStringLiteral(" "));
}

// Generates main(), which creates the application object and runs every private slot above in
// order.
QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
