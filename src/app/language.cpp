/*
 * Chooses between Chinese and English from the environment and loads the matching translations
 * into the application. chooseLanguage() lists the user's locales in order of preference and takes
 * the first that known() recognises; installTranslations() then acts on the result.
 */
#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <optional>

namespace {

// Empty for a language the program lacks, so that the caller moves on to the next entry.
std::optional<Language> known(const QString &locale)
{
    // "en_GB.UTF-8@euro" → "en"
    const QString code =
        locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0).section(QLatin1Char('_'), 0, 0);
    if (code == QLatin1String("zh"))
        return Language::chinese;
    if (code == QLatin1String("en"))
        return Language::english;
    return std::nullopt;
}

void install(QCoreApplication &app, const QString &file, const QString &folder)
{
    // The application owns the translator. If the file cannot be loaded, the source texts simply
    // stay in use.
    auto *translator = new QTranslator(&app);
    if (translator->load(file, folder))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

Language chooseLanguage(const QProcessEnvironment &environment)
{
    QString locale;
    // The first variable that is not empty decides, so LC_ALL overrides LANG.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment.value(QLatin1String(name));
        if (!locale.isEmpty())
            break;
    }
    QStringList wanted;
    // As in gettext: the C locale means untranslated, whatever LANGUAGE asks for.
    if (locale != QLatin1String("C") && locale != QLatin1String("POSIX"))
        wanted = environment.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The locale comes last, as a fallback. With LANGUAGE=fr:zh and LANG=en_US.UTF-8 the list is
    // fr, zh, en_US.UTF-8, and Chinese is chosen. With LANG=C the list is just C, which gives
    // English.
    wanted << locale;
    for (const QString &entry : std::as_const(wanted))
        if (const std::optional<Language> language = known(entry))
            return *language;
    // Chinese only for those who asked for it; everyone else reads English best.
    return Language::english;
}

void installTranslations(QCoreApplication &app, Language language)
{
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (language == Language::english) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        install(app, QStringLiteral(":/i18n/flipmote_en.qm"), {});
        install(app, QStringLiteral("qtbase_en"), qtFolder);
    } else {
        // The source texts are Chinese; only Qt's own buttons need a translation.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        install(app, QStringLiteral("qtbase_zh_CN"), qtFolder);
    }
}
