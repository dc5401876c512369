#include "desktop/shortcuts.h"

#include "desktop/helppage.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// Linux stands-ins for the permission requests and shortcuts. Every one returns at once:
// D-Bus calls are sent without waiting, and opening a page hands it to the desktop.
// None acts on a name or command taken from outside; the only outside input is $APPIMAGE,
// which names a file to show, never one to run.

namespace Desktop {

namespace {

constexpr int notificationTimeoutMs = 20000;

// The desktop's own notification service, which belongs to the session, not to us.
void notify(const QString &summary, const QString &body)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    call << QCoreApplication::translate("Desktop", "页灵") << quint32(0) << QStringLiteral("input-keyboard") << summary
         << body << QStringList() << QVariantMap{{QStringLiteral("urgency"), QVariant::fromValue(quint8(1))}}
         << qint32(notificationTimeoutMs);
    QDBusConnection::sessionBus().asyncCall(call);
}

QString grantSteps()
{
    return QCoreApplication::translate("Desktop", "页灵用 /dev/uinput 发出按键。请在终端执行：") + QLatin1Char('\n')
           + grantCommands() + QLatin1Char('\n') + QCoreApplication::translate("Desktop", "然后注销并重新登录。");
}

} // namespace

QStringList udevRuleFolders()
{
    return {QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/usr/lib/udev/rules.d"),
            QStringLiteral("/lib/udev/rules.d")};
}

bool uinputRuleInstalled(const QStringList &folders)
{
    for (const QString &folder : folders)
        if (QFileInfo(folder + QLatin1StringView("/71-flipmote-uinput.rules")).isFile())
            return true;
    return false;
}

void promptForTrust(bool ruleInstalled)
{
    // The rule gives the device to a session when it starts; the one running now began without it.
    notify(QCoreApplication::translate("Desktop", "页灵需要输入权限"),
           ruleInstalled ? QCoreApplication::translate("Desktop", "页灵用 /dev/uinput 发出按键。它的 udev "
                                                                  "规则已经装好，注销并重新登录（或重启电脑）后生效。")
                         : grantSteps());
}

void requestPostAccess()
{
    notify(QCoreApplication::translate("Desktop", "页灵找不到可用的 X11 显示"),
           QCoreApplication::translate("Desktop", "没有 /dev/uinput 权限时，页灵经 X11 的 XTEST 扩展发出按键，"
                                                  "这需要 X11 会话或 XWayland。")
               + QLatin1Char('\n') + grantSteps());
}

void openAccessibilitySettings()
{
    const QString page = writeHelpPage();
    if (!page.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void revealInFinder()
{
    const QString path = bundlePath();
    if (path.isEmpty())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path] {
        watcher->deleteLater();
        const QDBusError::ErrorType error = watcher->error().type();
        // No reply in time means a file manager that is still starting; it will show the file.
        if (!watcher->isError() || error == QDBusError::NoReply || error == QDBusError::Timeout
            || error == QDBusError::TimedOut)
            return;
        const QFileInfo folder(QFileInfo(path).absolutePath());
        if (folder.isDir())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath()));
    });
}

QString bundlePath()
{
    // An AppImage runs from a temporary mount; the file the user has is the image itself.
    const QString appImage = qEnvironmentVariable("APPIMAGE");
    if (!appImage.isEmpty()) {
        const QFileInfo info(appImage);
        if (info.isAbsolute() && info.isFile())
            return info.absoluteFilePath();
    }
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace Desktop
