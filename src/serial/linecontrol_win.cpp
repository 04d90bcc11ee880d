// SPDX-License-Identifier: GPL-3.0-or-later
#include "linecontrol.h"

namespace {
// Windows drivers offer none of these controls in a form this layer uses yet.
class WindowsLineControl : public LineControl {
public:
    // Every handle gets nullopt here, and the tree lookup in devicetree_win.cpp is never called.
    std::optional<int> latencyTimerMs(const QString&) override { return std::nullopt; }
    // Answers without writing *on, so a caller must read the flag only after SIO_OK.
    int lowLatency(qintptr, bool*) override { return SIO_NOTSUPPORTED; }
    int setLowLatency(qintptr, bool) override { return SIO_NOTSUPPORTED; }
    int enableRs485(qintptr, const Rs485Delays&, QByteArray*) override { return SIO_NOTSUPPORTED; }
    int restoreRs485(qintptr, const QByteArray&) override { return SIO_NOTSUPPORTED; }
    // False for every handle, so any caller that checks before setRts finds no RTS line to drive.
    bool hasModemLines(qintptr) override { return false; }
    int setRts(qintptr, bool) override { return SIO_NOTSUPPORTED; }
    // Returns at once without waiting for the output to leave.
    int drainOutput(qintptr) override { return SIO_NOTSUPPORTED; }
};
}

std::unique_ptr<LineControl> systemLineControl()
{
    return std::make_unique<WindowsLineControl>();
}
