#include "desktop/helppage.h"

#include "diag/filekind.h"
#include "diag/runtimefolder.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <utility>

#include <unistd.h>

namespace Desktop {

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

// The copy in the user's data folder, when it can be made there: read only if it is a regular
// file (or a link to one) no larger than the page, and then replaced only if it differs, so
// nothing in its place can block the main thread or fill its memory.
QString writeInDataFolder(const QString &folder, const QByteArray &content)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(QStringLiteral("input-permission.html"));
    const Diag::FileTarget target = Diag::resolveFile(path);
    if (!target.problem.isEmpty())
        return {};
    if (Diag::readRegularFile(target, content.size()) == content)
        return path;
    // A read-only copy cannot be replaced in place, but it can be unlinked from a folder of
    // ours; through a link only its target is replaced, and the link stays.
    if (target.exists && ::unlink(QFile::encodeName(target.path).constData()) != 0)
        return {};
    QSaveFile file(target.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return {};
    // The browser opening the page needs to read it, nothing more.
    QFile::setPermissions(target.path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// Otherwise a fresh file of our own in the private runtime folder; the one made before in this
// run goes, so pressing the button again and again leaves one.
QString writeFresh(const QByteArray &content)
{
    static QString previous;
    if (!previous.isEmpty())
        QFile::remove(std::exchange(previous, QString()));
    const QString folder = Diag::runtimeFolder().path;
    if (folder.isEmpty())
        return {};
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral("input-permission-XXXXXX.html")));
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    if (file.write(content) != content.size() || !file.flush()) {
        file.remove();
        return {};
    }
    previous = file.fileName();
    return previous;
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
    // Next to the diagnostic log.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (const QString path =
            writeInDataFolder(data.isEmpty() ? data : QDir(data).filePath(QStringLiteral("Flipmote")), content);
        !path.isEmpty())
        return path;
    return writeFresh(content);
}

} // namespace Desktop
