#include "app/launchcheck.h"

#include "diag/diag.h"

#include <QTimer>

void scheduleLaunchCheck(SystemActions &actions, QObject *context)
{
    QTimer::singleShot(0, context, [&actions, context] {
        const bool trusted = actions.isTrusted();
        const bool preflight = actions.preflightPost();
        actions.diag(QStringLiteral("启动  ") + Diag::permissionFlags(trusted, preflight) + QStringLiteral("  路径=")
                     + actions.bundlePath());
        QTimer::singleShot(1000, context, [&actions] {
            if (!actions.isTrusted())
                actions.promptForTrust();
        });
    });
}
