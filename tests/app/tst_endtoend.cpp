// The real window on the virtual module over a pseudo-terminal.

#include "apptestsupport.h"
#include "ccomm.h"
#include "framecodec.h"
#include "frmmain.h"
#include "porttable.h"
#include "qtseriallib.h"
#include "virtualmodule.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

class tst_EndToEnd : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portListShowsTheVirtualModule();
    void exchange_data();
    void exchange();
    void closedPortSendsNothing();

private:
    void openPort();

    std::unique_ptr<ScratchSettings> m_settings;
    std::unique_ptr<MessageRecorder> m_messages;
    std::unique_ptr<trm::VirtualModule> m_module;
    std::unique_ptr<QtSerialLib> m_serial;
    std::unique_ptr<frmMain> m_window;
};

void tst_EndToEnd::init()
{
    m_settings = std::make_unique<ScratchSettings>();
    m_messages = std::make_unique<MessageRecorder>();
    m_module = std::make_unique<trm::VirtualModule>();
    QString error;
    QVERIFY2(m_module->start(&error), qPrintable(error));
    PortTable ports;
    ports.assign(97, m_module->devicePath(), QStringLiteral("virtual module"));
    m_serial = std::make_unique<QtSerialLib>(ports);
    m_window = std::make_unique<frmMain>(*m_serial, ports);
}

void tst_EndToEnd::cleanup()
{
    m_window.reset();
    m_serial.reset();
    m_module.reset();
    m_messages.reset();
    m_settings.reset();
}

void tst_EndToEnd::openPort()
{
    m_window->ComboPort->setCurrentIndex(0);
    m_window->Combt->setCurrentText(QStringLiteral("9600"));
    m_window->cmdOpenPort->click();
}

void tst_EndToEnd::portListShowsTheVirtualModule()
{
    QCOMPARE(m_window->ComboPort->count(), 1);
    QCOMPARE(m_window->ComboPort->itemText(0), QStringLiteral("COM97 (virtual module)"));
    openPort();
    QVERIFY(m_window->oComm->PortOpen());
    QCOMPARE(m_window->oComm->portNumber(), 97);
}

void tst_EndToEnd::exchange_data()
{
    QTest::addColumn<int>("bursts");
    QTest::addColumn<int>("gapMs");

    QTest::newRow("reply in one piece") << 1 << 0;
    QTest::newRow("reply in bursts 200 ms apart") << 3 << 200;
}

void tst_EndToEnd::exchange()
{
    QFETCH(int, bursts);
    QFETCH(int, gapMs);

    m_module->splitReplies(bursts, gapMs);
    openPort();
    QVERIFY(m_window->oComm->PortOpen());
    QSignalSpy decoded(m_window.get(), &frmMain::replyDecoded);
    QSignalSpy sent(m_window->oComm.get(), &cComm::OnSend);
    m_window->CmdType = 22;

    m_window->SendCommand(QStringLiteral("00 03 00 28 00 01"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().first().toByteArray(), QByteArray::fromHex("00030028000105D3"));

    QTRY_COMPARE_WITH_TIMEOUT(decoded.size(), 1, 10000);
    const QByteArray reply = decoded.first().first().toByteArray();
    QVERIFY(CheckCRC(reply, qint16(reply.size())));
    QCOMPARE(reply.size(), 7);
    QCOMPARE(reply.mid(1, 2), QByteArray::fromHex("0302"));
    QCOMPARE(m_window->monitorText(), QStringLiteral("本软件不支持43000波特率\r\n"
                                                     "发送: \r\n00 03 00 28 00 01 05 D3\r\n"
                                                     "接收: \r\n")
                                          + GetHEXString(reply) + QStringLiteral("\r\n"));
    // Whatever the bursts, the reply is decoded once and nothing is left behind.
    QTest::qWait(800);
    QCOMPARE(decoded.size(), 1);
    QCOMPARE(m_window->oComm->DataLen(), 0);
    QCOMPARE(m_window->CmdType, 22);
    QVERIFY(m_messages->shown.isEmpty());
}

void tst_EndToEnd::closedPortSendsNothing()
{
    const QString before = m_window->monitorText();
    m_window->SendCommand(QStringLiteral("00 03 00 28 00 01"));
    QCOMPARE(m_messages->texts(), QStringList{QStringLiteral("串口未打开!")});
    QCOMPARE(m_messages->shown.first().title, QStringLiteral("TRM4821-A 调试软件V1.0"));
    QCOMPARE(m_window->monitorText(), before);
    QTest::qWait(300);
    QCOMPARE(m_module->stats().framesHandled, quint64(0));
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
