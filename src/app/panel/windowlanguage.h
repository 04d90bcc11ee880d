// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one place that says which language the window speaks. Its texts are written in Chinese and
// go through Qt's translations; the tables that keep a column per language (reply kinds, line
// notices, the serial layer's results) are read in the column named here.

#include "language.h"

#include <QStringList>
#include <optional>

namespace trm {

// Chinese until setWindowLanguage puts another in force.
Language windowLanguage();

// Puts `language` in force: the window's own translation and Qt's texts for its dialogs and message
// boxes, from the translations Qt was installed with. Every window has been retranslated when this
// returns. False when one of the translations could not be loaded; the language is in force all the
// same, with what could be loaded.
bool setWindowLanguage(Language language);

// English where the first of the user's interface languages is English, Chinese for any other: the C
// locale names no language, and the window keeps the looks it has always had there.
Language languageOfUiLanguages(const QStringList& uiLanguages);

// The operator's last choice from the language menu; nullopt while none was made.
std::optional<Language> storedWindowLanguage();
void storeWindowLanguage(Language language);

// What the window starts in: the stored choice, else the user's locale.
Language startLanguage();

} // namespace trm
