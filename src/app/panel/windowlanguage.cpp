// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowlanguage.h"

#include "settingsstore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace trm {

namespace {

const QString kLanguageKey = QStringLiteral("Config/Language");
const QString kChineseValue = QStringLiteral("zh_CN");
const QString kEnglishValue = QStringLiteral("en");

// The language windowLanguage reports. setWindowLanguage changes it before loading any
// translation, so it holds the requested language even when a load fails.
Language g_language = Language::Chinese;

// Installed for as long as their language is in force.
QTranslator& windowTranslator()
{
    // A function-local static, made on first use and kept until the program ends, so the address
    // given to installTranslator stays valid while the translator is installed.
    static QTranslator translator;
    return translator;
}

QTranslator& qtTranslator()
{
    static QTranslator translator;
    return translator;
}

} // namespace

Language windowLanguage()
{
    return g_language;
}

bool setWindowLanguage(Language language)
{
    // Both translators come out first. When a load below fails, nothing of the previous language
    // stays in force.
    QCoreApplication::removeTranslator(&windowTranslator());
    QCoreApplication::removeTranslator(&qtTranslator());
    g_language = language;
    // Stays true for Chinese, whose texts need no file of their own. Either failed load below
    // turns it false.
    bool loaded = true;
    // Chinese is the source language: it needs no translation of its own.
    if (language == Language::English) {
        loaded = windowTranslator().load(QStringLiteral(":/i18n/trm4821_en.qm"));
        if (loaded)
            QCoreApplication::installTranslator(&windowTranslator());
    }
    const QLocale locale = language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                         : QLocale(QLocale::Chinese, QLocale::China);
    // Qt's own texts are looked up among the files Qt was installed with, by the prefix qt, the
    // separator _ and the locale's names. When no such file loads, Qt's built-in texts stay and
    // the result is false.
    if (qtTranslator().load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTranslator());
    else
        loaded = false;
    // The windows hear of it through posted events; the operator sees the switch at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    return loaded;
}

Language languageOfUiLanguages(const QStringList& uiLanguages)
{
    if (uiLanguages.isEmpty())
        return Language::Chinese;
    // Only the first entry counts. A list such as {"de-DE", "en-US"} gives Chinese, even though
    // English is in it.
    return QLocale(uiLanguages.first()).language() == QLocale::English ? Language::English : Language::Chinese;
}

std::optional<Language> storedWindowLanguage()
{
    // Any other value counts as no choice made, an absent key included.
    const QString value = openSettingsStore()->value(kLanguageKey).toString();
    if (value == kEnglishValue)
        return Language::English;
    if (value == kChineseValue)
        return Language::Chinese;
    return std::nullopt;
}

void storeWindowLanguage(Language language)
{
    const auto store = openSettingsStore();
    store->setValue(kLanguageKey, language == Language::English ? kEnglishValue : kChineseValue);
    store->sync();
}

Language startLanguage()
{
    // value_or's argument is evaluated even when a choice is stored, so the system locale is read
    // either way; its result is then discarded.
    return storedWindowLanguage().value_or(languageOfUiLanguages(QLocale::system().uiLanguages()));
}

} // namespace trm
