// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the windows are drawn: the fonts and the unit in which their places are given.

#include <QFont>
#include <QRect>

// "宋体" at a point size, bold where asked; SimSun first, the name it has on Windows and in the fonts
// Debian offers.
QFont songtiFont(qreal pointSize, bool bold = false);

// Places are given in twips, 15 to a pixel.
QRect twips(int left, int top, int width, int height);
