/*
 * Builds a desktop-entry file that starts a given program at login, and reports, writes or removes
 * it. No state is kept in memory: the file at the path from entryPath is the only record, so
 * isEnabled and setEnabled agree by asking for the same path. Enabling passes the program's path
 * through the escaping helpers into the entry text, then saves that to disk.
 */
#include "desktop/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace Autostart {

namespace {

// The desktop-entry string escapes, then the Exec quoting for anything a shell would read.
QString escaped(const QString &value)
{
    // Backslashes go first: done later, they would also double the ones just added, turning a
    // newline's \n into \\n.
    QString out = value;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    out.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return out;
}

QString execArgument(const QString &program)
{
    static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-");
    if (std::all_of(program.begin(), program.end(), [](QChar c) { return plain.contains(c); }))
        return escaped(program);
    // Two layers, undone in reverse by the reader: quoting here, string escapes last. A $ becomes
    // \$ and is stored as \\$; a single backslash ends up as four.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // A literal percent sign is a field code unless doubled.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return escaped(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

} // namespace

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/flipmote.desktop");
}

bool isEnabled()
{
    // Only the file's presence counts; its content is not read.
    return QFileInfo(entryPath()).isFile();
}

QByteArray entry(const QString &program)
{
    // TryExec lets the session skip the entry quietly once the program has been removed.
    // The three delays wait for the panel that holds the tray, in GNOME, KDE and LXQt terms.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=页灵\n"
                          "Name[en]=Flipmote\n"
                          "Comment=用手表或手机蓝牙翻页\n"
                          "Comment[en]=Turn your phone or watch into a Bluetooth slide clicker\n"
                          "Exec=%1\n"
                          "TryExec=%2\n"
                          "Icon=flipmote\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n"
                          "X-GNOME-Autostart-Delay=3\n"
                          "X-KDE-autostart-after=panel\n"
                          "X-LXQt-Need-Tray=true\n")
        .arg(execArgument(program), escaped(program))
        .toUtf8();
}

QString setEnabled(bool enabled, const QString &program)
{
    const QString path = entryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!enabled) {
        // An entry already absent counts as success, so disabling twice is harmless.
        if (!QFileInfo::exists(path) || QFile::remove(path))
            return {};
        return QCoreApplication::translate("Autostart", "无法删除自启动项 %1").arg(path);
    }
    QSaveFile file(path);
    const QByteArray content = entry(program);
    // The order matters: the folder must exist before the open. QSaveFile replaces the old entry
    // only at commit, so a failed or short write leaves it as it was.
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.commit())
        return QCoreApplication::translate("Autostart", "无法写入自启动文件夹 %1").arg(folder);
    return {};
}

} // namespace Autostart
