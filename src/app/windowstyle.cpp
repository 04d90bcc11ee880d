// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowstyle.h"

#include <QStringList>

QFont songtiFont(qreal pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体")}); // the font's own names, not window texts
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QRect twips(int left, int top, int width, int height)
{
    return QRect(left / 15, top / 15, width / 15, height / 15);
}
