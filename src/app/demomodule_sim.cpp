// SPDX-License-Identifier: GPL-3.0-or-later
#include "demomodule.h"

#include "codetables.h"
#include "porttable.h"
#include "virtualmodule.h"

// options is declared first, so it is constructed before module, which is built from it; members
// initialize in declaration order.
struct DemoModule::Module {
    trm::SimOptions options;
    trm::VirtualModule module{options};
};

DemoModule::DemoModule() = default;

DemoModule::~DemoModule()
{
    // Only a successful start() sets m_module, so a failed or never-started module is not stopped.
    if (m_module)
        m_module->module.stop();
}

bool DemoModule::start(PortTable& ports, QString* error)
{
    // 0 means every number from kFirstPort on is taken; checked before the module starts, so
    // nothing is left running on that path.
    const int number = ports.firstUnassigned(kFirstPort);
    if (number == 0) {
        *error = QStringLiteral("no free port number from COM%1 on").arg(kFirstPort);
        return false;
    }
    // Held locally until everything has worked: if the start fails, it is destroyed here and
    // m_module and m_line stay as they were.
    auto module = std::make_unique<Module>();
    if (!module->module.start(error))
        return false;
    ports.assign(number, module->module.devicePath(), QStringLiteral("virtual module"));
    const trm::SimOptions& options = module->options;
    m_line.port = number;
    // Derived from the simulator's own codes; when they map to no format, a default LineFormat is
    // used.
    m_line.format = trm::moduleLineFormat(quint16(options.baudCode), quint16(options.parityCode), quint16(options.stopCode))
                        .value_or(trm::LineFormat{});
    m_line.station = quint8(options.station);
    m_module = std::move(module);
    return true;
}
