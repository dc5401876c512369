// The connection count against a fake bluetoothd on a private system bus: the status, the
// panel's header and the tray's tooltip follow the links that are up and wrote to us, and
// nothing else connected to the same adapter.
#include "app/traycontroller.h"
#include "bluez/bluezperipheral.h"
#include "fakes/fakebluez.h"
#include "fakes/fakeperipheral.h"
#include "fakes/fakesystem.h"
#include "fakes/recordinglog.h"
#include "link/remotelink.h"
#include "panel/panelview.h"
#include "peripheral/broadcaster.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int timeout = 10000;
// How soon the screen must follow a link going down.
constexpr int downWithinMs = 2000;

const QString waiting = QStringLiteral("等待连接");
QString connected(int n)
{
    return QStringLiteral("已连接 %1 台").arg(n);
}

// The program's parts that show the count, on the real back end.
struct App {
    RecordingLog log;
    FakeSystem system;
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::unique_ptr<Broadcaster> broadcaster;
    std::unique_ptr<PanelView> panel;
    std::unique_ptr<TrayController> tray;
    QStringList lines; // every recent line as it came, oldest first
    qsizetype shownLines = 0;

    App()
    {
        prompt->hold = true;
        Broadcaster::Environment env;
        env.makeManager = Bluez::peripheralManagerOn({}, log);
        env.approvalPrompt = prompt;
        broadcaster = std::make_unique<Broadcaster>(std::move(env), log);
        panel = std::make_unique<PanelView>(*broadcaster, system.actions());
        tray = std::make_unique<TrayController>(*broadcaster, system.actions());
        // The list grows only by a prepend and shrinks only by trimming its oldest line.
        QObject::connect(broadcaster.get(), &Broadcaster::recentChanged, broadcaster.get(), [this] {
            const QStringList &recent = broadcaster->recent();
            if (recent.size() > shownLines)
                lines << recent.first();
            shownLines = recent.size();
        });
    }

    QString status() const { return broadcaster->status().text(); }
    QString header() const { return panel->findChild<QLabel *>(QStringLiteral("statusText"))->text(); }
    // All three say the same.
    bool shows(const QString &text) const
    {
        return status() == text && header() == text && tray->toolTip().contains(text);
    }
    int count(const QString &line) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.endsWith(line) ? 1 : 0;
        return n;
    }
};

} // namespace

class TestLinkCount : public QObject
{
    Q_OBJECT

    PrivateSystemBus m_bus;
    QTemporaryDir m_home;
    std::unique_ptr<FakeBluez> m_fake;

    bool wrote(const QDBusObjectPath &device)
    {
        const quint32 id = m_fake->write(device, QByteArray(1, RemoteCommand::ping), RemoteLink::command());
        return m_fake->waitForResult(id, timeout).value(QStringLiteral("ok")).toBool();
    }
    void control(const QString &method, const QDBusObjectPath &device)
    {
        m_fake->control(method, {QVariant::fromValue(device)});
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    void init()
    {
        m_fake = std::make_unique<FakeBluez>(m_bus.address());
        QString error;
        QVERIFY2(m_fake->start(&error), qPrintable(error));
    }

    void cleanup() { m_fake.reset(); }

    void theCountIsTheLinksUpThatWrote()
    {
        // A headset on the same adapter is connected all along and never writes to us.
        const QDBusObjectPath headset = m_fake->addDevice(QStringLiteral("C0:FF:EE:00:00:01"));
        App app;
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(waiting), timeout);

        const QDBusObjectPath phone = m_fake->addDevice(QStringLiteral("7A:10:3C:55:9E:01"));
        const QDBusObjectPath watch = m_fake->addDevice(QStringLiteral("7A:10:3C:55:9E:02"));
        QTest::qWait(200);
        QVERIFY(app.shows(waiting)); // connected, but silent
        QVERIFY(wrote(phone));
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(connected(1)), timeout);
        QVERIFY(wrote(watch));
        QVERIFY(wrote(phone)); // a link counts once, however often it writes
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(connected(2)), timeout);
        QCOMPARE(app.count(QStringLiteral("  设备已连上")), 2);

        QElapsedTimer clock;
        clock.start();
        control(QStringLiteral("Disconnect"), phone);
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(connected(1)), downWithinMs);
        control(QStringLiteral("Disconnect"), watch);
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(waiting), downWithinMs);
        QVERIFY(clock.elapsed() < 2 * downWithinMs);
        QCOMPARE(app.count(QStringLiteral("  设备已断开")), 2);

        // The headset leaving is none of our business.
        const QStringList before = app.lines;
        control(QStringLiteral("Disconnect"), headset);
        QTest::qWait(300);
        QCOMPARE(app.lines, before);
        QVERIFY(app.shows(waiting));

        // A link that comes back counts again from its next write.
        control(QStringLiteral("Reconnect"), phone);
        QVERIFY(wrote(phone));
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(connected(1)), timeout);

        // bluetoothd restarting takes every link with it.
        m_fake->control(QStringLiteral("Restart"));
        QTRY_VERIFY_WITH_TIMEOUT(app.status() != connected(1), timeout);
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(waiting), timeout);
    }

    // A link flapping as fast as the stand-in can make it: the count ends right, with one line
    // per change and never more than the links up.
    void aFlappingLinkEndsRight()
    {
        const QDBusObjectPath phone = m_fake->addDevice(QStringLiteral("7A:10:3C:55:9E:01"));
        const QDBusObjectPath watch = m_fake->addDevice(QStringLiteral("7A:10:3C:55:9E:02"));
        App app;
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(waiting), timeout);
        QVERIFY(wrote(watch));
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(connected(1)), timeout);
        qint64 most = 0;
        QObject::connect(app.broadcaster.get(), &Broadcaster::statusChanged, app.broadcaster.get(),
                         [&] { most = std::max(most, app.broadcaster->status().count()); });

        constexpr int flaps = 100;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < flaps; ++i) {
            QVERIFY(wrote(phone));
            control(QStringLiteral("Disconnect"), phone);
            control(QStringLiteral("Reconnect"), phone);
        }
        control(QStringLiteral("Disconnect"), phone);
        QTRY_VERIFY_WITH_TIMEOUT(app.shows(connected(1)) && app.count(QStringLiteral("  设备已断开")) == flaps,
                                 timeout);
        qInfo("%d flaps in %lld ms", flaps, clock.elapsed());
        QCOMPARE(most, 2);
        QCOMPARE(app.count(QStringLiteral("  设备已连上")), flaps + 1);
        QVERIFY(app.broadcaster->recent().size() <= Broadcaster::recentLimit);
    }
};

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    TestLinkCount test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_linkcount.moc"
