#include "app/launchcheck.h"

#include "diag/diag.h"
#include "diag/filekind.h"
#include "diag/privatefile.h"
#include "peripheral/settingstruststore.h"

#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <optional>

namespace {

// Why keys have no way out, as last notified; empty when nothing is owed.
constexpr QLatin1StringView noticeKey("flipmote.permissionNotice");

// The settings file when it may be read and written: a regular file (or nothing yet) of a size
// the program writes, as the trusted list requires of it too.
std::optional<Diag::FileTarget> settingsFile()
{
    const QString path = SettingsTrustStore::settingsPath();
    if (path.isEmpty())
        return std::nullopt;
    Diag::FileTarget target = Diag::resolveFile(path);
    if (!target.problem.isEmpty() || (target.exists && QFileInfo(target.path).size() > SettingsTrustStore::maxBytes))
        return std::nullopt;
    return target;
}

QString rememberedCause()
{
    const std::optional<Diag::FileTarget> target = settingsFile();
    if (!target || !target->exists)
        return {};
    return QSettings(target->path, QSettings::NativeFormat).value(noticeKey).toString();
}

void remember(const QString &cause)
{
    std::optional<Diag::FileTarget> target = settingsFile();
    if (!target)
        return;
    if (!target->exists) {
        if (cause.isEmpty() || !Diag::makePrivateFile(target->path).isEmpty())
            return;
        target = settingsFile();
        if (!target)
            return;
    }
    QSettings settings(target->path, QSettings::NativeFormat);
    if (cause.isEmpty())
        settings.remove(noticeKey);
    else
        settings.setValue(noticeKey, cause);
}

} // namespace

void scheduleLaunchCheck(SystemActions &actions, QObject *context)
{
    QTimer::singleShot(0, context, [&actions, context] {
        const bool trusted = actions.isTrusted();
        const bool preflight = actions.preflightPost();
        actions.diag(QStringLiteral("启动  ") + Diag::permissionFlags(trusted, preflight) + QStringLiteral("  路径=")
                     + actions.bundlePath());
        QTimer::singleShot(1000, context, [&actions] {
            const QString before = rememberedCause();
            if (actions.isTrusted()) {
                // Granted: losing it again is news again.
                if (!before.isEmpty())
                    remember({});
                return;
            }
            // Keys go out through XTEST: nothing to ask for.
            if (actions.preflightPost())
                return;
            // The next step differs with the rule in place or not; the same step twice is nagging.
            const QString cause = actions.uinputRuleInstalled() ? QStringLiteral("uinput, rule installed")
                                                                : QStringLiteral("uinput, no rule");
            if (cause == before) {
                actions.diag(QStringLiteral("启动  输入权限的通知已给过（") + cause + QStringLiteral("），不再重复"));
                return;
            }
            remember(cause);
            actions.promptForTrust();
        });
    });
}
