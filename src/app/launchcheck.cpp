#include "app/launchcheck.h"

#include <QTimer>

namespace {

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

void scheduleLaunchCheck(const SystemActions &actions, QObject *context)
{
    QTimer::singleShot(0, context, [actions, context] {
        actions.diag(QStringLiteral("启动  AX=") + flag(actions.isTrusted()) + QStringLiteral("  CGPreflight=")
                     + flag(actions.preflightPost()) + QStringLiteral("  路径=") + actions.bundlePath());
        QTimer::singleShot(1000, context, [actions] {
            if (!actions.isTrusted())
                actions.promptForTrust();
        });
    });
}
