// SPDX-License-Identifier: GPL-3.0-or-later
#include "demomodule.h"

#include "porttable.h"
#include "virtualmodule.h"

struct DemoModule::Module {
    trm::VirtualModule module;
};

DemoModule::DemoModule() = default;

DemoModule::~DemoModule()
{
    if (m_module)
        m_module->module.stop();
}

bool DemoModule::start(PortTable& ports, QString* error)
{
    const int number = ports.firstUnassigned(kFirstPort);
    if (number == 0) {
        *error = QStringLiteral("no free port number from COM%1 on").arg(kFirstPort);
        return false;
    }
    auto module = std::make_unique<Module>();
    if (!module->module.start(error))
        return false;
    ports.assign(number, module->module.devicePath(), QStringLiteral("virtual module"));
    m_module = std::move(module);
    return true;
}
