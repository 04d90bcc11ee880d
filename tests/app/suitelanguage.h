// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's suites whose texts are checked run twice: in Chinese, and once more in English, where
// ctest sets TRM_TEST_LANGUAGE=en (trm_add_qtest's BOTH_LANGUAGES).

#include "windowlanguage.h"

#include <QString>
#include <QtGlobal>

inline trm::Language suiteLanguage()
{
    return qEnvironmentVariable("TRM_TEST_LANGUAGE") == QLatin1String("en") ? trm::Language::English
                                                                          : trm::Language::Chinese;
}

// Puts the run's language in force, as the window's start-up does; from initTestCase. A run without
// its translations would check nothing it claims to.
inline void useSuiteLanguage()
{
    if (!trm::setWindowLanguage(suiteLanguage()))
        qFatal("a translation did not load: the window's compiled-in English, or Qt's own (qt6-translations-l10n)");
}

// What the window shows in the language in force.
inline QString shownText(const QString& chinese, const QString& english)
{
    return trm::windowLanguage() == trm::Language::English ? english : chinese;
}
