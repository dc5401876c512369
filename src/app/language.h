#pragma once

#include <QProcessEnvironment>

class QCoreApplication;

// The program speaks Chinese, its own language, or English.
enum class Language { chinese, english };

// The first language of the user's that the program has, looked up the way gettext does:
// LANGUAGE (a list) unless the locale is plain C, then LC_ALL, LC_MESSAGES, LANG. Anything
// else gets English.
Language chooseLanguage(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Installs the program's and Qt's own translations for the language on the application (which
// owns them) and makes it the default locale, so that every later text and format follows.
void installTranslations(QCoreApplication &app, Language language);
