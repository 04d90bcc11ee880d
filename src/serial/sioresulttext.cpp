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
    // Empty by default, and then deviceAccessDenied asks the system.
    static DeviceAccessCheck check;
    return check;
}
}

// Each SioResult maps to a fixed sentence. devicePath matters only to SIO_NOACCESS and SIO_LOST,
// and any value not listed falls to the default branch with its number shown.
QString sioResultText(int result, const QString& devicePath)
{
    switch (result) {
    case SIO_OK:
        return QStringLiteral("成功");
    case SIO_BADPORT:
        return QStringLiteral("串口号无效或没有对应的设备");
    case SIO_NODEVICE:
        return QStringLiteral("设备不存在");
    case SIO_BUSY:
        return QStringLiteral("设备被其他程序占用");
    case SIO_NOACCESS: {
        // The platform's fix, if any, follows the sentence after a full stop; where the platform
        // has none, the bare sentence stands.
        const QString fix = accessFixText(devicePath);
        return fix.isEmpty() ? QStringLiteral("没有权限") : QStringLiteral("没有权限。") + fix;
    }
    case SIO_OPENFAIL:
        return QStringLiteral("设备无法作为串口打开");
    case SIO_BADPARM:
        return QStringLiteral("串口参数无效");
    case SIO_SETTINGSREFUSED:
        return QStringLiteral("串口参数设置被拒绝");
    case SIO_NOTSUPPORTED:
        return QCoreApplication::translate("sioResultText", "该串口不支持此项控制");
    case SIO_FAIL:
        return QStringLiteral("系统拒绝了串口操作");
    case SIO_WRITETIMEOUT:
        return QStringLiteral("发送超时");
    case SIO_LOST:
        if (isRemoteAddressText(devicePath))
            return QCoreApplication::translate("sioResultText", "网络连接已断开（对方关闭了连接或网络中断），请检查网关后重新打开");
        return QStringLiteral("设备已断开");
    case SIO_BADADDRESS:
        return QCoreApplication::translate("sioResultText", "地址无效，应写作 tcp://主机[:端口] 或 rtu+tcp://主机:端口");
    case SIO_HOSTNOTFOUND:
        return QCoreApplication::translate("sioResultText", "找不到该主机名，请检查主机名拼写和 DNS 设置");
    case SIO_REFUSED:
        return QCoreApplication::translate("sioResultText", "连接被拒绝：该端口上没有服务在监听，请检查端口号和网关是否已启动");
    case SIO_UNREACHABLE:
        return QCoreApplication::translate("sioResultText", "主机或网络不可达，请检查 IP 地址、网线和路由");
    case SIO_CONNECTTIMEOUT:
        return QCoreApplication::translate("sioResultText", "连接超时，主机没有应答，请检查 IP 地址、网络和防火墙");
    default:
        return QStringLiteral("未知错误 (%1)").arg(result);
    }
}

bool deviceAccessDenied(const QString& path)
{
    const DeviceAccessCheck& check = accessCheck();
    // A check set by a test answers in place of systemDeniesAccess.
    return check ? check(path) : systemDeniesAccess(path);
}

DeviceAccessCheck setDeviceAccessCheck(DeviceAccessCheck check)
{
    // Swaps in the new check and hands back the old one, so a test can put it back when done.
    return std::exchange(accessCheck(), std::move(check));
}
