// Shows the panel and the approval dialog in chosen states on the current display, for
// screenshots that people look at. Usage: panelgallery pending|tools|dialog
#include "app/language.h"
#include "app/messageboxprompt.h"
#include "fakes/fakeperipheral.h"
#include "fakes/fakesystem.h"
#include "panel/panelview.h"
#include "peripheral/broadcaster.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    // In the locale's language, as the program would be.
    installTranslations(app, chooseLanguage());
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pending");

    FakePeripheralManager *manager = nullptr;
    Broadcaster::Environment env;
    env.makeManager = [&manager](Bt::PeripheralManagerDelegate &delegate) {
        auto m = std::make_unique<FakePeripheralManager>(delegate);
        manager = m.get();
        return m;
    };
    if (mode == QLatin1String("dialog"))
        env.approvalPrompt = std::make_shared<MessageBoxPrompt>();
    Broadcaster broadcaster(std::move(env));

    const bool trusted = mode == QLatin1String("tools");
    FakeSystem actions;
    actions.trusted = trusted;
    actions.preflight = true;
    actions.path = QStringLiteral("/home/presenter/.local/opt/flipmote-0.1.0-x86_64/usr/lib/flipmote/libexec/bin/flipmote");

    const QUuid phone(QStringLiteral("{3c9e41d2-7b1a-4f00-9a55-0123456789ab}"));
    const QUuid watch(QStringLiteral("{a1b2c3d4-0000-4000-8000-0000000000aa}"));
    broadcaster.approve(watch);
    broadcaster.peripheralManagerCentralDidSubscribe(*manager, Bt::Central{watch}, {});
    if (mode == QLatin1String("tools")) {
        for (int i = 0; i < 5; ++i)
            broadcaster.peripheralManagerDidReceiveWriteRequests(*manager, {Bt::AttRequest{QByteArray(1, 1), Bt::Central{watch}, 1}});
    } else {
        broadcaster.peripheralManagerDidReceiveWriteRequests(*manager, {Bt::AttRequest{QByteArray(1, 1), Bt::Central{phone}, 2}});
    }

    PanelView panel(broadcaster, actions);
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    panel.move(960, 30);
    if (mode == QLatin1String("tools")) {
        panel.setToolsExpanded(true);
        QTimer::singleShot(0, &panel, [&panel] {
            if (auto *test = panel.findChild<QPushButton *>(QStringLiteral("testButton")))
                test->click();
        });
    }
    panel.show();
    return app.exec();
}
