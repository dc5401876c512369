#include "fakes/fakelogind.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>

namespace {
const QString controlService = QStringLiteral("test.FakeLogind");
}

FakeLogind::FakeLogind(const QString &busAddress)
    : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-logind-control"))), m_busAddress(busAddress)
{}

FakeLogind::~FakeLogind()
{
    QDBusConnection::disconnectFromBus(m_bus.name());
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel(); // the fake ends when its stdin closes
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
}

bool FakeLogind::start(QString *error)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_busAddress);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python3-dbus is only in the system Python.
    m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(FLIPMOTE_FAKE_LOGIND)});
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("fake_logind.py: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running && !deadline.hasExpired())
        m_process.waitForReadyRead(100);
    const QByteArray line = m_process.readLine().trimmed();
    if (line != "READY") {
        *error = QStringLiteral("fake_logind.py did not start: ") + QString::fromUtf8(line);
        return false;
    }
    return true;
}

QDBusMessage FakeLogind::control(const QString &method, const QVariantList &args, int timeoutMs)
{
    QDBusMessage message = QDBusMessage::createMethodCall(controlService, QStringLiteral("/"), controlService, method);
    message.setArguments(args);
    // The fake never waits for the program, so a blocking call here cannot deadlock it.
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        qWarning("fake logind %s: %s %s", qPrintable(method), qPrintable(reply.errorName()),
                 qPrintable(reply.errorMessage()));
    return reply;
}
