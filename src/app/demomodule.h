// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tool's demo mode: an in-process virtual module on a pseudo-terminal, listed as a port of its
// own for this run only.

#include "portcontext.h"

#include <QString>
#include <memory>

class PortTable;

class DemoModule {
public:
    static constexpr int kFirstPort = 97;

    DemoModule();
    ~DemoModule(); // stops the module

    // Starts the module and assigns it to the first free number from COM97 on, labelled
    // "virtual module". False, with the reason, when it cannot.
    bool start(PortTable& ports, QString* error);
    bool started() const { return m_module != nullptr; }
    // Where the started module answers: its port number, line format and station.
    const trm::ModuleLine& line() const { return m_line; }

private:
    struct Module;
    std::unique_ptr<Module> m_module;
    trm::ModuleLine m_line;
};
