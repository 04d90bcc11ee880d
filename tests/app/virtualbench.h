// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The real window on the virtual module over a pseudo-terminal, listed as "COM97 (virtual module)",
// with a settings store of its own and a recorder in place of the message boxes.

#include "apptestsupport.h"
#include "frmmain.h"
#include "porttable.h"
#include "qtseriallib.h"
#include "virtualmodule.h"

#include <QComboBox>
#include <QTimer>
#include <QPushButton>
#include <memory>

class VirtualBench {
public:
    static constexpr int kPort = 97;

    explicit VirtualBench(const trm::SimOptions& options = {}) : module(options) {}

    // False, with the reason, when the module could not start.
    bool start(QString* error)
    {
        if (!module.start(error))
            return false;
        PortTable ports;
        ports.assign(kPort, module.devicePath(), QStringLiteral("virtual module"));
        serial = std::make_unique<QtSerialLib>(ports);
        window = std::make_unique<frmMain>(*serial, ports);
        window->Timer1->setInterval(replyDelayMs);
        return true;
    }

    void openPort(const QString& rate = QStringLiteral("9600"))
    {
        window->ComboPort->setCurrentIndex(0);
        window->Combt->setCurrentText(rate);
        window->cmdOpenPort->click();
    }

    // The reply timer's count. Suites that only check what a reply decodes to may shorten it; the
    // end-to-end suite keeps the window's own timing.
    int replyDelayMs = trm::kWindowReplyDelayMs;

    // Declared in the order they must come up; they go down in reverse.
    ScratchSettings settings;
    MessageRecorder messages;
    trm::VirtualModule module;
    std::unique_ptr<QtSerialLib> serial;
    std::unique_ptr<frmMain> window;
};
