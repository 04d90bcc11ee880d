// SPDX-License-Identifier: GPL-3.0-or-later
#include "sioresulttext.h"

// A COM port refuses access only while another program has it, which is reported as busy.
QString accessFixText(const QString&, trm::Language)
{
    return {};
}

QString deviceGroupName(const QString&)
{
    return {};
}
