// Shows the panel and the approval dialog in chosen states on the current display, for
// screenshots that people look at.
// Usage: panelgallery pending|tools|dialog|xtest|nobus|menu|pairing-asked|pairing-unanswered|background
#include "app/approvaldialog.h"
#include "app/language.h"
#include "app/traycontroller.h"
#include "fakes/fakelinkrange.h"
#include "fakes/fakeperipheral.h"
#include "fakes/fakesystem.h"
#include "fakes/recordinglog.h"
#include "panel/panelview.h"
#include "peripheral/broadcaster.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

// Puts a Broadcaster on fake Bluetooth, trust store and system objects and plays it the delegate
// calls that lead to the state named by the first argument. It then shows either the tray menu or
// the panel and stays in the event loop, so a caller can take its picture and end the process. The
// fakes are locals of main and outlive the objects that use them. The Bluetooth events are played
// before any panel or menu is built, so these are built over a state already reached.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    // In the locale's language, as the program would be.
    installTranslations(app, chooseLanguage());
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pending");

    FakePeripheralManager *manager = nullptr;
    Broadcaster::Environment env;
    // The returned pointer carries the ownership away; manager only observes. It is null until
    // this factory runs, and the code below uses it as soon as the Broadcaster is constructed.
    env.makeManager = [&manager](Bt::PeripheralManagerDelegate &delegate) {
        auto m = std::make_unique<FakePeripheralManager>(delegate);
        manager = m.get();
        return m;
    };
    // Has to be set before env is moved into the Broadcaster below. The other modes install no
    // prompt here.
    if (mode == QLatin1String("dialog"))
        env.approvalPrompt = std::make_shared<ApprovalDialog>();
    auto store = std::make_shared<MemoryTrustStore>();
    env.trustStore = store;
    RecordingLog log;
    Broadcaster broadcaster(std::move(env), log);

    FakeSystem actions;
    actions.trusted = mode == QLatin1String("tools");
    actions.preflight = mode != QLatin1String("pending");
    actions.path =
        QStringLiteral("/home/presenter/.local/opt/flipmote-0.1.0-x86_64/usr/lib/flipmote/libexec/bin/flipmote");

    const QUuid phone(QStringLiteral("{3c9e41d2-7b1a-4f00-9a55-0123456789ab}"));
    const QUuid watch(QStringLiteral("{a1b2c3d4-0000-4000-8000-0000000000aa}"));
    const Bt::Central watchCentral{watch, QStringLiteral("Galaxy Watch5 (R2LF)"), Bt::AddressKind::publicAddress};
    const Bt::Central phoneCentral{phone, QStringLiteral("Pixel 7 of a stranger with a rather long name"),
                                   Bt::AddressKind::privateAddress};
    // The calls follow the order of a real start: powered on, service added, advertising started.
    // The watch is approved before it connects, while the phone is never approved here.
    if (mode == QLatin1String("nobus")) {
        manager->reportState(Bt::stateNoSystemBus);
    } else {
        manager->reportState(Bt::statePoweredOn);
        broadcaster.peripheralManagerDidAddService(*manager, manager->services.value(0), std::nullopt);
        broadcaster.peripheralManagerDidStartAdvertising(*manager, std::nullopt);
        broadcaster.approve(watch);
        broadcaster.peripheralManagerCentralDidConnect(*manager, watchCentral);
    }
    // Five writes from the approved watch and one from the phone. The other modes send the phone's
    // write alone, and nobus sends none.
    if (mode == QLatin1String("tools") || mode == QLatin1String("xtest")) {
        for (int i = 0; i < 5; ++i)
            broadcaster.peripheralManagerDidReceiveWrite(*manager, Bt::AttRequest{QByteArray(1, 1), watchCentral});
        broadcaster.peripheralManagerDidReceiveWrite(*manager, Bt::AttRequest{QByteArray(1, 1), phoneCentral});
    } else if (mode != QLatin1String("nobus")) {
        broadcaster.peripheralManagerDidReceiveWrite(*manager, Bt::AttRequest{QByteArray(1, 1), phoneCentral});
    }

    // The computer's own Bluetooth service asking a phone to pair, and the link it then lost.
    if (mode == QLatin1String("pairing-asked") || mode == QLatin1String("pairing-unanswered"))
        broadcaster.peripheralManagerCentralSystemPairing(*manager, phoneCentral, Bt::SystemPairing::asked,
                                                          QStringLiteral("0x180F"));
    // This mode also matched the condition above, so the phone has been asked first and the
    // unanswered report follows.
    if (mode == QLatin1String("pairing-unanswered"))
        broadcaster.peripheralManagerCentralSystemPairing(*manager, phoneCentral, Bt::SystemPairing::unanswered,
                                                          QStringLiteral("0x180F"));

    // Another user switched in on the seat: the program has withdrawn and says why.
    if (mode == QLatin1String("background"))
        broadcaster.setInFront(false);

    if (mode == QLatin1String("menu")) {
        // The tray object owns the state behind the menu, so exec() runs inside this block, while
        // it is alive.
        TrayController tray(broadcaster, actions);
        tray.contextMenu()->popup(QPoint(900, 30));
        return app.exec();
    }

    // The low-latency switch, on, as the tools show it once the helper has set the range.
    FakeLinkRangeSystem linkSystem;
    RecordingLog linkLog;
    LinkTuning link(linkSystem, linkLog);
    link.adapterReady(QStringLiteral("hci0"));
    if (mode == QLatin1String("tools")) {
        link.choose(LinkTuning::Choice::fast);
        linkSystem.answer();
    }
    // The panel gets a plain pointer to link, which is declared earlier and so destroyed later.
    PanelView panel(broadcaster, actions, &link);
    // Bypassing the window manager keeps the window at the position given below, without a frame.
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    panel.move(960, 30);
    if (mode == QLatin1String("tools") || mode == QLatin1String("xtest")) {
        panel.setToolsExpanded(true);
        // A zero timer fires once exec() runs, so the click comes after show() below. With the
        // panel as context, it is dropped if the panel is gone.
        QTimer::singleShot(0, &panel, [&panel] {
            if (auto *test = panel.findChild<QPushButton *>(QStringLiteral("testButton")))
                test->click();
        });
    }
    panel.show();
    return app.exec();
}
