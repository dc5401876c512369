// The program on a real X server: Xvfb, the tray host trayer (started after the program, as a
// desktop whose panel comes up late would), a fake bluetoothd on a private system bus and a
// focused X window that stands for the presentation program.
#include "fakes/fakebluez.h"
#include "fakes/xkeyrecorder.h"
#include "fakes/xvfbserver.h"
#include "link/remotelink.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

namespace {

struct Geometry {
    QString id;
    QRect rect;
};

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

    QTemporaryDir home;
    XvfbServer xvfb{"1280x800x24"};
    QProcess trayer, program;
    QByteArray display;
    PrivateSystemBus bus;
    std::unique_ptr<FakeBluez> bluez;
    XKeyRecorder recorder;
    QString presentationWindow;
    QRect icon;

    QProcessEnvironment desktopEnv() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        return env;
    }

    QString run(const QString &tool, const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(desktopEnv());
        p.start(tool, args);
        if (!p.waitForFinished(10000))
            qWarning() << tool << "did not finish";
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QString focus() { return run(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}); }

    QList<Geometry> visibleWindowsNamed(const QString &pattern)
    {
        QList<Geometry> out;
        const QStringList ids = run(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), pattern})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &id : ids) {
            const QString shell = run(QStringLiteral("xdotool"),
                                      {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            QHash<QString, int> v;
            for (const QString &line : shell.split(QLatin1Char('\n'))) {
                const QStringList kv = line.split(QLatin1Char('='));
                if (kv.size() == 2)
                    v.insert(kv[0], kv[1].toInt());
            }
            out << Geometry{id, QRect(v[QStringLiteral("X")], v[QStringLiteral("Y")], v[QStringLiteral("WIDTH")],
                                      v[QStringLiteral("HEIGHT")])};
        }
        return out;
    }

    // The program's icon window, when it sits inside the tray host's window tree.
    std::optional<QRect> embeddedIcon()
    {
        const QStringList lines = run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
                                      .split(QLatin1Char('\n'));
        static const QRegularExpression entry(
            QStringLiteral("^(\\s*)0x[0-9a-f]+ (.*)\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"));
        QList<std::pair<int, QString>> ancestors;
        for (const QString &line : lines) {
            const QRegularExpressionMatch m = entry.match(line);
            if (!m.hasMatch())
                continue;
            const int indent = int(m.captured(1).size());
            while (!ancestors.isEmpty() && ancestors.last().first >= indent)
                ancestors.removeLast();
            const QString name = m.captured(2);
            bool inTray = false;
            for (const auto &a : ancestors)
                inTray = inTray || a.second.contains(QStringLiteral("\"trayer\""));
            if (inTray && name.contains(QStringLiteral("(\"flipmote\" \"flipmote\")")))
                return QRect(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
            ancestors << std::pair{indent, name};
        }
        return std::nullopt;
    }

    void screenshot(const QString &name)
    {
        QDir().mkpath(QStringLiteral(FLIPMOTE_ARTIFACTS));
        const QString file = QStringLiteral(FLIPMOTE_ARTIFACTS "/") + name;
        run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
        QVERIFY2(QFile(file).size() > 0, qPrintable(file));
        qInfo("screenshot: %s", qPrintable(file));
    }

    void click(const QPoint &p)
    {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
    }

    std::optional<Geometry> panel()
    {
        for (const Geometry &g : visibleWindowsNamed(QStringLiteral("^页灵$")))
            if (g.rect.width() == 300)
                return g;
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        for (const char *dir : {"home", "config", "data", "cache", "state", "runtime"})
            QVERIFY(QDir(home.path()).mkpath(QLatin1String(dir)));
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY2(xvfb.start(), "Xvfb did not start");
        display = xvfb.display();

        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        bluez = std::make_unique<FakeBluez>(bus.address());
        QVERIFY2(bluez->start(&error), qPrintable(error));

        QVERIFY(recorder.open(display));
        presentationWindow = focus();
        QVERIFY(!presentationWindow.isEmpty());

        program.setProcessEnvironment(desktopEnv());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(FLIPMOTE_PROGRAM), {});
        QVERIFY(program.waitForStarted(5000));
    }

    void iconIsEmbeddedWhenTheTrayHostComesLate()
    {
        QTest::qWait(500);
        QVERIFY(!embeddedIcon());
        QCOMPARE(program.state(), QProcess::Running);

        trayer.setProcessEnvironment(desktopEnv());
        trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                 QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                                 QStringLiteral("--height"), QStringLiteral("24")});
        QVERIFY(trayer.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(embeddedIcon().has_value(), 10000);
        icon = *embeddedIcon();
        QVERIFY(icon.width() >= 16 && icon.width() <= 32);
    }

    void clickOpensPanelAndFocusStays()
    {
        QCOMPARE(focus(), presentationWindow);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        const Geometry g = *panel();
        QCOMPARE(g.rect.width(), 300);
        QVERIFY2(g.rect.top() >= icon.bottom(), "the panel opens under the icon");
        QVERIFY(g.rect.left() <= icon.center().x() && icon.center().x() <= g.rect.right());
        QCOMPARE(focus(), presentationWindow);
        screenshot(QStringLiteral("e2e-panel-open.png"));

        // A click elsewhere closes it and a click on the icon opens it again; focus never moves.
        click(QPoint(500, 600));
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 5000);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!panel().has_value(), 5000);
        QCOMPARE(focus(), presentationWindow);
    }

    void approvedPhoneTurnsTheSlide()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!bluez->registrations().value(QStringLiteral("apps")).toArray().isEmpty(), 10000);
        const QDBusObjectPath phone = bluez->addDevice(QStringLiteral("AA:BB:CC:DD:EE:01"));
        QVERIFY(bluez->waitForResult(bluez->write(phone, QByteArray(1, 1), RemoteLink::command())).value(QStringLiteral("ok")).toBool());

        // The question comes up in front, with the keyboard, and Return allows.
        std::optional<Geometry> dialog;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = [this]() -> std::optional<Geometry> {
                                     for (const Geometry &g : visibleWindowsNamed(QStringLiteral("^页灵$")))
                                         if (g.rect.width() != 300)
                                             return g;
                                     return std::nullopt;
                                 }()).has_value(),
                                 10000);
        QCOMPARE(focus(), dialog->id);
        screenshot(QStringLiteral("e2e-dialog.png"));
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        const QString store = home.filePath(QStringLiteral("config/Flipmote/Flipmote.conf"));
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(store, QSettings::NativeFormat).value(QStringLiteral("flipmote.trustedCentrals")).isValid(), 5000);

        // Back to the presentation: the next command arrives there as a Right key.
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), presentationWindow});
        QCOMPARE(focus(), presentationWindow);
        QVERIFY(bluez->waitForResult(bluez->write(phone, QByteArray(1, 1), RemoteLink::command())).value(QStringLiteral("ok")).toBool());
        const std::vector<XKeyRecorder::Key> keys = recorder.take(2, 5000ms);
        QCOMPARE(keys.size(), size_t(2));
        QCOMPARE(keys[0], (XKeyRecorder::Key{true, QStringLiteral("Right"), false}));
        QCOMPARE(keys[1], (XKeyRecorder::Key{false, QStringLiteral("Right"), false}));

        click(icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(panel().has_value(), 5000);
        screenshot(QStringLiteral("e2e-panel-after-approval.png"));
        QCOMPARE(focus(), presentationWindow);
    }

    // The same phone, through the extras characteristic: each operation is its key in the
    // focused window, and the pointer moves the real cursor (here by XTEST: no uinput).
    void extrasBecomeKeysAndTheCursorMoves()
    {
        const QDBusObjectPath phone = bluez->addDevice(QStringLiteral("AA:BB:CC:DD:EE:01"));
        run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), presentationWindow});
        using Key = XKeyRecorder::Key;
        const QList<std::pair<QByteArray, std::vector<Key>>> cases{
            {"\x10", {{true, "b", false}, {false, "b", false}}},
            {"\x11", {{true, "w", false}, {false, "w", false}}},
            {"\x12", {{true, "Home", false}, {false, "Home", false}}},
            {"\x13", {{true, "End", false}, {false, "End", false}}},
            {"\x14", {{true, "F5", false}, {false, "F5", false}}},
            {"\x15", {{true, "Shift_L", false}, {true, "F5", true}, {false, "F5", true}, {false, "Shift_L", true}}},
        };
        for (const auto &[value, expected] : cases) {
            QVERIFY(bluez->waitForResult(bluez->write(phone, value, RemoteLink::extras())).value(QStringLiteral("ok")).toBool());
            QCOMPARE(recorder.take(int(expected.size()), 5000ms), expected);
        }

        const auto cursor = [this] {
            QHash<QString, int> v;
            for (const QString &line : run(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation"), QStringLiteral("--shell")})
                                           .split(QLatin1Char('\n'))) {
                const QStringList kv = line.split(QLatin1Char('='));
                if (kv.size() == 2)
                    v.insert(kv[0], kv[1].toInt());
            }
            return QPoint(v.value(QStringLiteral("X"), -1), v.value(QStringLiteral("Y"), -1));
        };
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("400")});
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), QPoint(640, 400), 5000);
        QVERIFY(bluez->waitForResult(bluez->write(phone, QByteArray("\x20\x1e\xec"), RemoteLink::extras()))
                        .value(QStringLiteral("ok"))
                        .toBool());
        QTRY_COMPARE_WITH_TIMEOUT(cursor(), QPoint(670, 380), 5000);
        // A bad value moves nothing and is refused.
        QCOMPARE(bluez->waitForResult(bluez->write(phone, QByteArray("\x20\x1e"), RemoteLink::extras()))
                         .value(QStringLiteral("error"))
                         .toString(),
                 QStringLiteral("org.bluez.Error.InvalidValueLength"));
        QTest::qWait(200);
        QCOMPARE(cursor(), QPoint(670, 380));
        QVERIFY(recorder.take(1, 200ms).empty());
    }

    void cleanupTestCase()
    {
        // The X server goes last, with the fixture, after the recorder's connection is closed.
        for (QProcess *p : {&program, &trayer}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(1000);
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "test_desktop.moc"
