/*
 * Launches a Python fake on the given bus and sends it blocking control calls, logging error
 * replies and handing them back. The constructor connects, so the bus must already be running, and
 * control() gets answers only after start().
 */
#include "fakes/fakelogind.h"

#include "fakes/pythonfake.h"

namespace {
const QString controlService = QStringLiteral("test.FakeLogind");
}

FakeLogind::FakeLogind(const QString &busAddress)
    : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-logind-control"))), m_busAddress(busAddress)
{}

FakeLogind::~FakeLogind()
{
    // QtDBus hands out an existing connection again under the same name, so a later FakeLogind
    // would otherwise inherit this one.
    QDBusConnection::disconnectFromBus(m_bus.name());
    stopPythonFake(m_process);
}

bool FakeLogind::start(QString *error)
{
    return startPythonFake(m_process, QStringLiteral(FLIPMOTE_FAKE_LOGIND), m_busAddress, error);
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
