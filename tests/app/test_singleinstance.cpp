// One program per session through a name on a private session bus: whoever holds the name, a
// start decides within about a second, only a running program of the same user is asked to show
// itself, and nothing a hung or killed one leaves keeps later starts out.
#include "app/singleinstance.h"
#include "fakes/fakebluez.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A start of tests/app/instancestart.cpp, which prints its decision and, when first, "shown"
// for each later start that asked it.
class Start
{
public:
    explicit Start(const QProcessEnvironment &env, bool asNobody = false)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (asNobody)
            m_process.start(QStringLiteral("setpriv"),
                            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), QStringLiteral(FLIPMOTE_INSTANCE_START)});
        else
            m_process.start(QStringLiteral(FLIPMOTE_INSTANCE_START), QStringList());
    }
    ~Start()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The next line it prints, waited for a long while; empty when none came.
    QString line()
    {
        const QDeadlineTimer deadline(20000);
        while (!m_process.canReadLine() && !deadline.hasExpired()
               && (m_process.state() != QProcess::NotRunning || m_process.bytesAvailable() > 0))
            m_process.waitForReadyRead(100);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    QString decision() { return line().section(QLatin1Char(' '), 0, 0); }
    int decisionMs(QString *decision)
    {
        const QString said = line();
        *decision = said.section(QLatin1Char(' '), 0, 0);
        return said.section(QLatin1Char(' '), 1).toInt();
    }
    // Every line printed after the decision so far, without waiting.
    QStringList printed()
    {
        m_process.waitForReadyRead(10);
        m_printed += QString::fromUtf8(m_process.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return m_printed;
    }
    bool ended() { return m_process.waitForFinished(20000); }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QStringList m_printed;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    PrivateSystemBus m_bus{PrivateSystemBus::Type::session};
    QProcessEnvironment m_env;

    // Whether anything holds the name now, as the bus says.
    bool nameHeld()
    {
        QDBusConnection look = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("look"));
        const bool held = look.interface()->isServiceRegistered(QLatin1String(SingleInstance::serviceName));
        QDBusConnection::disconnectFromBus(look.name());
        return held;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
    }

    // Whoever holds the name, what a later start decides, within about a second.
    void laterStart_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("decision");
        QTest::newRow("nobody") << "nobody"
                                << "first";
        QTest::newRow("a running program") << "running"
                                           << "handedOver";
        QTest::newRow("a running program, stopped (SIGSTOP)") << "stopped"
                                                              << "silent";
        QTest::newRow("a running program, killed") << "killed"
                                                   << "first";
        QTest::newRow("another user's program") << "nobody's"
                                                << "foreign";
        QTest::newRow("a connection with nothing behind the name") << "squatter"
                                                                   << "silent";
    }
    void laterStart()
    {
        QFETCH(QString, holder);
        QFETCH(QString, decision);
        QVERIFY(!nameHeld());

        std::unique_ptr<Start> running;
        QDBusConnection squatter = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("squatter"));
        const auto leave = qScopeGuard([&squatter] { QDBusConnection::disconnectFromBus(squatter.name()); });
        if (holder == QLatin1String("squatter")) {
            QVERIFY(squatter.registerService(QLatin1String(SingleInstance::serviceName)));
        } else if (holder != QLatin1String("nobody")) {
            const bool asNobody = holder == QLatin1String("nobody's");
            if (asNobody) {
                if (::geteuid() != 0)
                    QSKIP("another user's process needs root to be started");
                // That user must reach the bus's socket.
                QVERIFY(::chmod(QFile::encodeName(QFileInfo(m_bus.socketPath()).path()).constData(), 0711) == 0);
            }
            running = std::make_unique<Start>(m_env, asNobody);
            QCOMPARE(running->decision(), QStringLiteral("first"));
            if (holder == QLatin1String("stopped"))
                running->signal(SIGSTOP);
            if (holder == QLatin1String("killed")) {
                running->signal(SIGKILL);
                QVERIFY(running->ended());
            }
        }

        // Twice: a start's outcome leaves nothing that changes the next one's.
        for (int i = 0; i < 2; ++i) {
            Start later(m_env);
            QString said;
            const int ms = later.decisionMs(&said);
            QCOMPARE(said, decision);
            QVERIFY2(ms < 5000, qPrintable(QStringLiteral("decided after %1 ms").arg(ms)));
            // A holder that answers nothing is waited for; one that answers with an error is not.
            if (holder == QLatin1String("stopped"))
                QVERIFY2(ms >= SingleInstance::answerTimeoutMs * 9 / 10,
                         qPrintable(QStringLiteral("gave up after %1 ms").arg(ms)));
            if (decision == QLatin1String("first"))
                break;
            QVERIFY(later.ended());
        }
        if (holder == QLatin1String("running"))
            QTRY_COMPARE_WITH_TIMEOUT(running->printed(),
                                      QStringList({QStringLiteral("shown"), QStringLiteral("shown")}), 10000);
        if (holder == QLatin1String("nobody's"))
            QCOMPARE(running->printed(), QStringList());
        if (holder == QLatin1String("stopped")) {
            // Woken again, it answers the next start.
            running->signal(SIGCONT);
            Start next(m_env);
            QCOMPARE(next.decision(), QStringLiteral("handedOver"));
        }
        running.reset();
        squatter.unregisterService(QLatin1String(SingleInstance::serviceName));
        QTRY_VERIFY_WITH_TIMEOUT(!nameHeld(), 10000);
    }

    // A start that finds no session bus goes on and says so; there is nothing to keep it out.
    void withoutSessionBus_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("disabled") << "disabled:";
        QTest::newRow("no daemon at the address") << "unix:path=/nonexistent/bus";
    }
    void withoutSessionBus()
    {
        QFETCH(QString, address);
        QProcessEnvironment env = m_env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        for (int i = 0; i < 2; ++i) {
            Start start(env);
            QCOMPARE(start.decision(), QStringLiteral("unguarded"));
        }
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
