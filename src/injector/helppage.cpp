#include "injector/helppage.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <utility>

namespace KeyInjector {

namespace {

// The language the program chose at start-up is the default locale.
QString resourcePage()
{
    return QLocale().language() == QLocale::English ? QStringLiteral(":/help/input-permission.en.html")
                                                    : QStringLiteral(":/help/input-permission.html");
}

QByteArray page()
{
    QFile file(resourcePage());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool holds(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == content;
}

bool write(const QString &folder, const QByteArray &content, QString *path)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    *path = QDir(folder).filePath(QStringLiteral("input-permission.html"));
    if (holds(*path, content))
        return true;
    // A read-only copy cannot be replaced in place, but it can be unlinked from a folder of ours.
    QFile::remove(*path);
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return false;
    // The browser opening the page needs to read it, nothing more.
    QFile::setPermissions(*path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace

QString grantCommands()
{
    static const QRegularExpression steps(QStringLiteral("<pre id=\"steps\">(.*?)</pre>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QString text = steps.match(QString::fromUtf8(page())).captured(1);
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

QString writeHelpPage()
{
    const QByteArray content = page();
    if (content.isEmpty())
        return {};
    // Next to the diagnostic log; a home that cannot be written still has the runtime folder.
    const std::pair<QStandardPaths::StandardLocation, QString> folders[]{
            {QStandardPaths::GenericDataLocation, QStringLiteral("Flipmote")},
            {QStandardPaths::RuntimeLocation, QStringLiteral("flipmote")},
    };
    for (const auto &[location, name] : folders) {
        const QString base = QStandardPaths::writableLocation(location);
        QString path;
        if (!base.isEmpty() && write(QDir(base).filePath(name), content, &path))
            return path;
    }
    return {};
}

} // namespace KeyInjector
