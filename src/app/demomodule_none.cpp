// SPDX-License-Identifier: GPL-3.0-or-later
#include "demomodule.h"

// Empty: start() below never creates one, so m_module stays null and started() stays false.
struct DemoModule::Module {};

DemoModule::DemoModule() = default;
DemoModule::~DemoModule() = default;

// Always fails and gives the reason; error is written without a null check, so callers must pass
// one.
bool DemoModule::start(PortTable&, QString* error)
{
    *error = QStringLiteral("the virtual module needs a pseudo-terminal, which this platform lacks");
    return false;
}
