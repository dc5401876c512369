// Following the login session: a fake logind and a fake bluetoothd on a private system bus, the
// Broadcaster on the BlueZ back end, wired to the SessionWatch as the program wires them.
#include "bluez/bluezperipheral.h"
#include "desktop/sessionwatch.h"
#include "diag/diag.h"
#include "fakes/fakebluez.h"
#include "fakes/fakelogind.h"
#include "fakes/fakeperipheral.h"
#include "fakes/recordinglog.h"
#include "link/remotelink.h"
#include "peripheral/broadcaster.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// In milliseconds. The retrying waits end as soon as their condition holds, so a long limit costs
// time only when a test fails.
constexpr int timeout = 10000;
const QString ours = QStringLiteral("2");
const QString other = QStringLiteral("5");

// Members are destroyed in reverse order: session goes before the broadcaster it drives, and log
// after it. The command connection captures this, so a Stack has to stay where it was built.
struct Stack {
    RecordingLog log;
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::unique_ptr<Broadcaster> broadcaster;
    SessionWatch session;
    QList<RemoteCommand> executed;

    Stack()
    {
        Broadcaster::Environment env;
        env.makeManager = Bluez::peripheralManagerOn({}, log);
        env.approvalPrompt = prompt;
        env.trustStore = std::make_shared<MemoryTrustStore>();
        env.computerName = [] { return QStringLiteral("Office Desk 2"); };
        broadcaster = std::make_unique<Broadcaster>(std::move(env), log);
        QObject::connect(broadcaster.get(), &Broadcaster::commandReceived, broadcaster.get(),
                         [this](RemoteCommand c) { executed << c; });
        QObject::connect(&session, &SessionWatch::inFrontChanged, broadcaster.get(), &Broadcaster::setInFront);
        // The signal only tells of later changes, so the current value is handed over once by
        // hand. Without this call, a session already behind at the start would leave the
        // broadcaster uninformed until the next switch.
        broadcaster->setInFront(session.inFront());
    }
};

// Resident memory of this process from the kernel's status text, or -1 if it cannot be read. From
// a line such as "VmRSS:   5120 kB" the six characters of the label are cut, the blanks trimmed
// and the first field taken, which gives 5120.
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

// The bus lasts for the whole class, while both fake services are made anew before each test and
// each data row. Some tests compare call counts with fixed numbers, which relies on the counting
// starting over with a new FakeBluez.
class TestSessionWatch : public QObject
{
    Q_OBJECT

    PrivateSystemBus m_bus;
    std::unique_ptr<FakeBluez> m_bluez;
    std::unique_ptr<FakeLogind> m_logind;
    QDBusObjectPath m_phone;

    // Exactly one application and one advertisement, so a double registration fails as well.
    // Nothing may be pending, or a state still on its way would pass for the final one.
    bool published()
    {
        const QJsonObject r = m_bluez->registrations();
        return r.value(QStringLiteral("apps")).toArray().size() == 1
               && r.value(QStringLiteral("ads")).toArray().size() == 1
               && r.value(QStringLiteral("pending")).toInt() == 0;
    }
    // Not the opposite of published(): with the application gone and the advertisement still up,
    // both are false.
    bool withdrawn()
    {
        const QJsonObject r = m_bluez->registrations();
        return r.value(QStringLiteral("apps")).toArray().isEmpty() && r.value(QStringLiteral("ads")).toArray().isEmpty()
               && r.value(QStringLiteral("pending")).toInt() == 0;
    }
    int calls(const QString &method) { return m_bluez->registrations()[QStringLiteral("calls")][method].toInt(); }

    void trust(Stack &stack)
    {
        // The answer is queued before the write that asks for it. The command is a ping so that
        // nothing lands in executed: the first test later expects next alone in it.
        stack.prompt->answers.push_back(0);
        m_bluez->waitForResult(m_bluez->write(m_phone, QByteArray(1, RemoteCommand::ping), RemoteLink::command()),
                               timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.broadcaster->trustedCentrals().size(), 1, timeout);
    }

    // Once published again, how long that took from the switch back.
    qint64 switchBackAndTime(Stack &stack)
    {
        QElapsedTimer clock;
        clock.start();
        m_logind->switchTo(ours);
        // Both sides have to agree: the fake holds the registrations and the broadcaster calls
        // itself ready. A timeout gives -1, which the caller's back >= 0 tells apart from a quick
        // return.
        if (!QTest::qWaitFor([&] { return published() && stack.broadcaster->status().isReady(); }, timeout))
            return -1;
        return clock.elapsed();
    }

    // Flaps the seat count times, one switch every intervalMs, and waits until it is done.
    bool flap(int count, int intervalMs)
    {
        m_logind->control(QStringLiteral("Flap"), {uint(count), uint(intervalMs)});
        return QTest::qWaitFor(
            [&] {
                // The fake runs the switches itself and is asked here how many are left. The reply
                // type is checked because an error reply would also read as 0, and so as finished.
                // For 100 switches at 100 ms the limit is 100 * 100 * 3 + 10000 = 40000 ms.
                const QDBusMessage left = m_logind->control(QStringLiteral("Left"));
                return left.type() == QDBusMessage::ReplyMessage && left.arguments().value(0).toUInt() == 0;
            },
            count * intervalMs * 3 + timeout);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        qunsetenv("XDG_SESSION_ID");
    }

    void init()
    {
        QString error;
        m_bluez = std::make_unique<FakeBluez>(m_bus.address());
        QVERIFY2(m_bluez->start(&error), qPrintable(error));
        m_phone = m_bluez->addDevice(QStringLiteral("7A:10:3C:55:9E:01"));
        m_logind = std::make_unique<FakeLogind>(m_bus.address());
        QVERIFY2(m_logind->start(&error), qPrintable(error));
    }

    // Qt Test runs this after a failed test too, so a session id set by one data row does not
    // reach the next.
    void cleanup()
    {
        m_logind.reset();
        m_bluez.reset();
        qunsetenv("XDG_SESSION_ID");
    }

    // Another user in front: nothing registered, nothing typed; back, and serving within 2 s.
    void anotherUserInFrontWithdrawsTheProgram()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        trust(stack);
        m_bluez->waitForResult(m_bluez->write(m_phone, QByteArray("\x01"), RemoteLink::command()), timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.executed, QList<RemoteCommand>{RemoteCommand::next}, timeout);

        // A locked screen is still this session in front.
        m_logind->control(QStringLiteral("Lock"), {true});
        // Nothing should change here, so there is no condition to wait for; the pause gives a
        // wrong withdrawal time to show.
        QTest::qWait(1000);
        QVERIFY(stack.session.inFront());
        QVERIFY(published());

        m_logind->switchTo(other);
        QTRY_VERIFY_WITH_TIMEOUT(withdrawn(), timeout);
        QCOMPARE(stack.broadcaster->status(), Broadcaster::Status::background());
        // Whatever still reaches us types nothing.
        const quint32 late = m_bluez->write(m_phone, QByteArray("\x02"), RemoteLink::command());
        if (late != 0)
            m_bluez->waitForResult(late, timeout);
        QTest::qWait(1000);
        QCOMPARE(stack.executed, QList<RemoteCommand>{RemoteCommand::next});
        QVERIFY(withdrawn());

        const qint64 back = switchBackAndTime(stack);
        qInfo("published again %lld ms after the switch back", back);
        QVERIFY2(back >= 0 && back <= 2000, qPrintable(QStringLiteral("published again after %1 ms").arg(back)));
        QVERIFY(m_bluez
                    ->waitForResult(m_bluez->write(m_phone, QByteArray("\x02"), RemoteLink::command()),
                                    timeout)[QStringLiteral("ok")]
                    .toBool());
        QTRY_COMPARE_WITH_TIMEOUT(stack.executed, (QList<RemoteCommand>{RemoteCommand::next, RemoteCommand::previous}),
                                  timeout);
        QCOMPARE(stack.log.lines.filter(QStringLiteral("会话  ")).size(), 2);
    }

    // Which session is ours: the one the desktop names, else the one our process is in; one
    // logind does not know is none to follow.
    void theSessionFollowedIsOurs_data()
    {
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<bool>("inFront");
        QTest::newRow("by process") << QString() << true;
        QTest::newRow("named, in front") << ours << true;
        QTest::newRow("named, behind") << other << false;
        QTest::newRow("unknown to logind") << QStringLiteral("c9") << true;
    }
    void theSessionFollowedIsOurs()
    {
        QFETCH(QString, sessionId);
        QFETCH(bool, inFront);
        if (!sessionId.isEmpty())
            qputenv("XDG_SESSION_ID", sessionId.toUtf8());
        SessionWatch watch;
        QSignalSpy changes(&watch, &SessionWatch::inFrontChanged);
        // A fixed pause, since a retrying check would be content with a start value that turns
        // wrong a moment later.
        QTest::qWait(1000);
        QCOMPARE(watch.inFront(), inFront);
        // It follows that session: switching the seat turns the answer over, and back.
        m_logind->switchTo(other);
        if (sessionId != QLatin1String("c9")) {
            // For the row that names session 5 the values run false, true, false: the switch to 5
            // brings it to the front and the switch to 2 sends it back.
            QTRY_COMPARE_WITH_TIMEOUT(watch.inFront(), !inFront, timeout);
            m_logind->switchTo(ours);
            QTRY_COMPARE_WITH_TIMEOUT(watch.inFront(), inFront, timeout);
        } else {
            QTest::qWait(500);
            QVERIFY(watch.inFront());
            QVERIFY(changes.isEmpty());
        }
    }

    // logind leaving is a system without logind: the program serves; back, it is followed again.
    void logindThatGoesAndComesBack()
    {
        m_logind->control(QStringLiteral("Run"), {false});
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(stack.session.inFront());

        m_logind->control(QStringLiteral("Run"), {true});
        QTest::qWait(500);
        m_logind->switchTo(other);
        QTRY_VERIFY_WITH_TIMEOUT(withdrawn(), timeout);

        m_logind->control(QStringLiteral("Run"), {false});
        QTRY_VERIFY_WITH_TIMEOUT(published() && stack.broadcaster->status().isReady(), timeout);
        // One for the start without logind and one after it left again. Its return in between,
        // with our session in front, brought no third.
        QCOMPARE(calls(QStringLiteral("RegisterAdvertisement")), 2);
    }

    // 100 switches in 10 s: one withdrawal, one advertisement once settled, memory flat.
    void aFlappingSeatEndsRightAndAdvertisesOnce()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QTRY_VERIFY_WITH_TIMEOUT(stack.broadcaster->status().isReady(), timeout);
        const int advertised = calls(QStringLiteral("RegisterAdvertisement"));

        // Our session starts in front, so an even number of switches ends there and an odd one,
        // such as the 101 below, ends behind. The count afterwards shows that the short returns in
        // between, about 100 ms each, led to no advertisement of their own.
        QVERIFY(flap(100, 100)); // ends with our session in front
        QTRY_VERIFY_WITH_TIMEOUT(published() && stack.broadcaster->status().isReady(), timeout);
        QCOMPARE(calls(QStringLiteral("RegisterAdvertisement")), advertised + 1);
        QCOMPARE(calls(QStringLiteral("UnregisterAdvertisement")), 1);
        QVERIFY(stack.session.inFront());

        QVERIFY(flap(101, 10)); // ends behind
        QTRY_VERIFY_WITH_TIMEOUT(withdrawn(), timeout);
        // Three settle times: a return still waiting from the flapping would have published by
        // now.
        QTest::qWait(int(Broadcaster::returnSettle.count()) * 3);
        QVERIFY(withdrawn());
        QCOMPARE(calls(QStringLiteral("RegisterAdvertisement")), advertised + 1);
        QCOMPARE(stack.broadcaster->status(), Broadcaster::Status::background());

        // Memory: what a round of switches costs once it has been paid for is nothing more.
        QVERIFY(flap(400, 5));
        // Measured after a first round, so that memory taken once and kept is not counted. The 800
        // switches that follow may add less than 1024 KiB.
        const qint64 before = residentKiB();
        QVERIFY(flap(400, 5));
        QVERIFY(flap(400, 5));
        const qint64 after = residentKiB();
        QVERIFY2(before > 0 && after - before < 1024,
                 qPrintable(QStringLiteral("resident %1 KiB, then %2 KiB").arg(before).arg(after)));
    }
};

QTEST_GUILESS_MAIN(TestSessionWatch)
#include "test_sessionwatch.moc"
