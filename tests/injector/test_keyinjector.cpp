#include "fakes/logfile.h"
#include "fakes/recordingplatform.h"
#include "injector/injectorplatform.h"
#include "injector/keyinjector.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace KeyInjector;
using Posted = RecordingPlatform::Posted;

Q_DECLARE_METATYPE(std::vector<Posted>)

namespace {

std::vector<Posted> press(KeyCode key, EventFlags flags = 0)
{
    return {{key, true, flags}, {key, false, flags}};
}

} // namespace

class TestKeyInjector : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The log's place is fixed by the first line of the process.
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toLocal8Bit());
        m_log = std::make_unique<LogFile>(m_home.filePath(QStringLiteral("data/Flipmote/diag.log")));
        setPlatform(&m_platform);
    }

    void cleanupTestCase() { setPlatform(nullptr); }

    void init() { m_platform = RecordingPlatform(); }

    void commandBecomesOnePress_data()
    {
        QTest::addColumn<RemoteCommand>("command");
        QTest::addColumn<bool>("permitted");
        QTest::addColumn<std::vector<Posted>>("events");
        QTest::addColumn<QStringList>("lines");

        // The log names the key as Linux does, whatever the program's own code for it.
        const auto posted = [](int key) {
            const QString name = key == 124 ? QStringLiteral("KEY_RIGHT") : key == 123 ? QStringLiteral("KEY_LEFT") : QStringLiteral("KEY_ESC");
            return QStringList{QStringLiteral("tap 发出  uinput=true  XTEST=false  key=") + name};
        };
        QTest::newRow("next") << RemoteCommand(RemoteCommand::next) << true << press(124) << posted(124);
        QTest::newRow("previous") << RemoteCommand(RemoteCommand::previous) << true << press(123) << posted(123);
        QTest::newRow("startPresentation")
                << RemoteCommand(RemoteCommand::startPresentation) << true << press(124) << posted(124);
        QTest::newRow("endPresentation")
                << RemoteCommand(RemoteCommand::endPresentation) << true << press(53) << posted(53);
        QTest::newRow("ping") << RemoteCommand(RemoteCommand::ping) << true << std::vector<Posted>() << QStringList();
        QTest::newRow("ping without permission")
                << RemoteCommand(RemoteCommand::ping) << false << std::vector<Posted>() << QStringList();
    }

    void commandBecomesOnePress()
    {
        QFETCH(RemoteCommand, command);
        QFETCH(bool, permitted);
        QFETCH(std::vector<Posted>, events);
        QFETCH(QStringList, lines);

        m_platform.trusted = permitted;
        bool result = false;
        QCOMPARE(m_log->linesAddedBy([&] { result = perform(command); }), lines);
        QVERIFY(result);
        QCOMPARE(m_platform.posted, events);
        if (command == RemoteCommand::ping)
            QVERIFY(m_platform.calls.isEmpty());
    }

    void gate_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("preflight");
        QTest::addColumn<bool>("sourceAvailable");
        QTest::addColumn<bool>("makesKeyDown");
        QTest::addColumn<bool>("makesKeyUp");
        QTest::addColumn<quint64>("flags");
        QTest::addColumn<bool>("result");
        QTest::addColumn<std::vector<Posted>>("events");
        QTest::addColumn<QString>("line");

        const std::vector<Posted> none;
        QTest::newRow("trusted only") << true << false << true << true << true << quint64(0) << true << press(124)
                                      << QStringLiteral("tap 发出  uinput=true  XTEST=false  key=KEY_RIGHT");
        QTest::newRow("preflight only") << false << true << true << true << true << quint64(0) << true << press(124)
                                        << QStringLiteral("tap 发出  uinput=false  XTEST=true  key=KEY_RIGHT");
        QTest::newRow("both") << true << true << true << true << true << quint64(0) << true << press(124)
                              << QStringLiteral("tap 发出  uinput=true  XTEST=true  key=KEY_RIGHT");
        QTest::newRow("neither") << false << false << true << true << true << quint64(0) << false << none
                                 << QStringLiteral("tap 拒绝  uinput=false  XTEST=false  key=KEY_RIGHT");
        QTest::newRow("no event source") << true << true << false << true << true << quint64(0) << false << none
                                         << QStringLiteral("tap 拒绝  uinput=true  XTEST=true  key=KEY_RIGHT");
        QTest::newRow("no key-down event")
                << true << false << true << false << true << quint64(0) << true
                << std::vector<Posted>{{124, false, 0}} << QStringLiteral("tap 发出  uinput=true  XTEST=false  key=KEY_RIGHT");
        QTest::newRow("no key-up event")
                << false << true << true << true << false << quint64(0) << true
                << std::vector<Posted>{{124, true, 0}} << QStringLiteral("tap 发出  uinput=false  XTEST=true  key=KEY_RIGHT");
        QTest::newRow("caller's flags replace the source's")
                << true << false << true << true << true << quint64(flagControl | flagCommand) << true
                << press(124, flagControl | flagCommand)
                << QStringLiteral("tap 发出  uinput=true  XTEST=false  key=KEY_RIGHT");
    }

    void gate()
    {
        QFETCH(bool, trusted);
        QFETCH(bool, preflight);
        QFETCH(quint64, flags);
        QFETCH(bool, result);
        QFETCH(std::vector<Posted>, events);
        QFETCH(QString, line);
        m_platform.trusted = trusted;
        m_platform.preflight = preflight;
        QFETCH(bool, sourceAvailable);
        m_platform.sourceAvailable = sourceAvailable;
        QFETCH(bool, makesKeyDown);
        m_platform.makesKeyDown = makesKeyDown;
        QFETCH(bool, makesKeyUp);
        m_platform.makesKeyUp = makesKeyUp;

        bool tapped = !result;
        const QStringList lines = m_log->linesAddedBy([&] {
            tapped = flags ? tap(rightArrow, flags) : tap(rightArrow);
        });

        QCOMPARE(tapped, result);
        QCOMPARE(lines, QStringList{line});
        QCOMPARE(m_platform.posted, events);
        QStringList calls{QStringLiteral("isTrusted"), QStringLiteral("preflightPost")};
        if (trusted || preflight)
            calls << QStringLiteral("createEventSource(%1,%2)").arg(trusted).arg(preflight);
        QCOMPARE(m_platform.calls, calls);
    }

    void pressesFollowOneAnother()
    {
        m_platform.preflight = true;
        QVERIFY(perform(RemoteCommand::next));
        m_platform.preflight = false;
        QVERIFY(!perform(RemoteCommand::previous));
        m_platform.trusted = true;
        QVERIFY(perform(RemoteCommand::endPresentation));

        std::vector<Posted> expected = press(124);
        for (const Posted &each : press(53))
            expected.push_back(each);
        QCOMPARE(m_platform.posted, expected);
        QCOMPARE(m_platform.calls.count(QStringLiteral("isTrusted")), 3);
        QCOMPARE(m_platform.calls.count(QStringLiteral("preflightPost")), 3);
    }

    void permissionReadsPassThrough()
    {
        for (const bool value : {true, false}) {
            m_platform.trusted = value;
            m_platform.preflight = !value;
            QCOMPARE(isTrusted(), value);
            QCOMPARE(preflightPost(), !value);
        }
    }

private:
    QTemporaryDir m_home;
    std::unique_ptr<LogFile> m_log;
    RecordingPlatform m_platform;
};

QTEST_GUILESS_MAIN(TestKeyInjector)
#include "test_keyinjector.moc"
