// SPDX-License-Identifier: GPL-3.0-or-later
#include "sioresulttext.h"

#include "qtseriallib_p.h"
#include "remoteaddress.h"
#include "seriallib.h"

#include <QCoreApplication>
#include <utility>

namespace {
DeviceAccessCheck& accessCheck()
{
    static DeviceAccessCheck check;
    return check;
}
}

namespace {

struct ResultRow {
    int result;
    const char* chinese; // follows "无法打开串口 COMn: "; names nothing, the caller has
    const char* english; // a sentence of its own: %1 is the device as the caller shows it
};

constexpr ResultRow kResults[] = {
    {SIO_OK, "成功", "%1 is fine"},
    {SIO_BADPORT, "串口号无效或没有对应的设备", "%1 does not exist"},
    {SIO_NODEVICE, "设备不存在", "%1 does not exist"},
    {SIO_BUSY, "设备被其他程序占用", "%1 is in use by another program"},
    {SIO_NOACCESS, "没有权限", "permission denied on %1"},
    {SIO_OPENFAIL, "设备无法作为串口打开", "%1 is not a serial port"},
    {SIO_BADPARM, "串口参数无效", "%1 was given a line setting it does not know"},
    {SIO_SETTINGSREFUSED, "串口参数设置被拒绝", "%1 refused the line settings"},
    {SIO_NOTSUPPORTED, QT_TRANSLATE_NOOP("sioResultText", "该串口不支持此项控制"),
     "%1 has no such line control (RS-485 mode, RTS toggle): leave the option off; most USB adapters switch "
     "the driver's direction themselves"},
    {SIO_FAIL, "系统拒绝了串口操作", "the system refused the operation on %1"},
    {SIO_WRITETIMEOUT, "发送超时", "writing to %1 timed out"},
    {SIO_LOST, "设备已断开", "%1 went away (port lost)"},
    {SIO_BADADDRESS, QT_TRANSLATE_NOOP("sioResultText", "地址无效，应写作 tcp://主机[:端口] 或 rtu+tcp://主机:端口"),
     "%1 is not an address: write tcp://HOST[:PORT] or rtu+tcp://HOST:PORT"},
    {SIO_HOSTNOTFOUND, QT_TRANSLATE_NOOP("sioResultText", "找不到该主机名，请检查主机名拼写和 DNS 设置"),
     "the host name of %1 does not resolve: check its spelling and the DNS settings"},
    {SIO_REFUSED, QT_TRANSLATE_NOOP("sioResultText", "连接被拒绝：该端口上没有服务在监听，请检查端口号和网关是否已启动"),
     "%1 refused the connection: nothing listens on that port; check the port number and that the gateway runs"},
    {SIO_UNREACHABLE, QT_TRANSLATE_NOOP("sioResultText", "主机或网络不可达，请检查 IP 地址、网线和路由"),
     "%1 is unreachable: check the IP address, the cable and the routes"},
    {SIO_CONNECTTIMEOUT, QT_TRANSLATE_NOOP("sioResultText", "连接超时，主机没有应答，请检查 IP 地址、网络和防火墙"),
     "%1 did not answer the connection in time: check the IP address, the network and any firewall"},
};
// A remote line that breaks is a connection, not a device, that went away.
constexpr ResultRow kConnectionLost = {
    SIO_LOST, QT_TRANSLATE_NOOP("sioResultText", "网络连接已断开（对方关闭了连接或网络中断），请检查网关后重新打开"),
    "the connection to %1 was closed by the far end or broke: check the gateway, then open it again"};

QString chineseOf(const char* text)
{
    return QCoreApplication::translate("sioResultText", text);
}

} // namespace

QString sioResultText(int result, const QString& devicePath, trm::Language language, const QString& shownDevice)
{
    const bool chinese = language == trm::Language::Chinese;
    const QString shown = shownDevice.isEmpty() ? devicePath : shownDevice;
    const ResultRow* row = nullptr;
    for (const ResultRow& r : kResults) {
        if (r.result == result)
            row = &r;
    }
    if (result == SIO_LOST && isRemoteAddressText(devicePath))
        row = &kConnectionLost;
    if (!row)
        return chinese ? QStringLiteral("未知错误 (%1)").arg(result)
                       : QStringLiteral("%1 could not be opened (error %2)").arg(shown).arg(result);
    QString text = chinese ? chineseOf(row->chinese) : QString::fromUtf8(row->english).arg(shown);
    if (result == SIO_NOACCESS) {
        const QString fix = accessFixText(devicePath, language);
        if (!fix.isEmpty())
            text += (chinese ? QStringLiteral("。") : QStringLiteral(": ")) + fix;
    }
    return text;
}

bool deviceAccessDenied(const QString& path)
{
    const DeviceAccessCheck& check = accessCheck();
    return check ? check(path) : systemDeniesAccess(path);
}

DeviceAccessCheck setDeviceAccessCheck(DeviceAccessCheck check)
{
    return std::exchange(accessCheck(), std::move(check));
}
