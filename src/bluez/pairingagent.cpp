/*
 * Puts an object on the bus that answers bluetoothd's pairing calls without asking the user
 * anything. handleMessage sifts a call by sender, then interface, then method and device, and
 * sends the reply itself. The agent holds no pairing state: who may call and which device is being
 * paired are asked of PairingHost anew for each call, so the host must outlive the agent.
 */
#include "bluez/pairingagent.h"

#include <QDBusMessage>
#include <QDBusObjectPath>

#include <atomic>

namespace Bluez {

namespace {

const QString agentInterface = QStringLiteral("org.bluez.Agent1");
const QString errorRejected = QStringLiteral("org.bluez.Error.Rejected");

} // namespace

PairingAgent::PairingAgent(const QDBusConnection &bus, PairingHost &host) : m_bus(bus), m_host(host)
{
    // Numbers the paths, agent0, agent1 and so on, so that two agents in one process do not claim
    // the same object.
    static std::atomic<int> instances{0};
    m_path = QStringLiteral("/org/flipmote/agent%1").arg(instances++);
    if (m_bus.isConnected())
        m_exported = m_bus.registerVirtualObject(m_path, this);
}

PairingAgent::~PairingAgent()
{
    // Skipped when registering failed, as the path is then not ours to take down.
    if (m_exported)
        m_bus.unregisterObject(m_path);
}

QString PairingAgent::introspect(const QString &) const
{
    // Merely describes the object to callers that ask. handleMessage matches names and signatures
    // on its own, so a changed method has to be changed in both.
    return QStringLiteral(
        "<interface name=\"org.bluez.Agent1\">"
        "<method name=\"Release\"/>"
        "<method name=\"RequestPinCode\"><arg type=\"o\" direction=\"in\"/><arg type=\"s\" direction=\"out\"/></method>"
        "<method name=\"DisplayPinCode\"><arg type=\"o\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RequestPasskey\"><arg type=\"o\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
        "<method name=\"DisplayPasskey\"><arg type=\"o\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
        "<arg type=\"q\" direction=\"in\"/></method>"
        "<method name=\"RequestConfirmation\"><arg type=\"o\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
        "<method name=\"RequestAuthorization\"><arg type=\"o\" direction=\"in\"/></method>"
        "<method name=\"AuthorizeService\"><arg type=\"o\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
        "<method name=\"Cancel\"/></interface>");
}

bool PairingAgent::handleMessage(const QDBusMessage &message, const QDBusConnection &)
{
    // False tells Qt the message was not handled; true means a reply has been sent here.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const auto reject = [&](const QString &text) { m_bus.send(message.createErrorReply(errorRejected, text)); };
    // Anyone else on the bus could otherwise have us agree to a pairing in our name.
    const QString owner = m_host.bluetoothdName();
    // On an incoming call service() is the sender's unique name, so the host must give that form
    // and not "org.bluez". The empty test refuses everybody while no bluetoothd is there.
    if (owner.isEmpty() || message.service() != owner) {
        reject(QStringLiteral("only org.bluez may call this"));
        return true;
    }
    // D-Bus lets a caller leave the interface out; such a call goes on and is matched by member
    // alone.
    if (!message.interface().isEmpty() && message.interface() != agentInterface) {
        m_bus.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
        return true;
    }
    const QString member = message.member();
    const QVariantList args = message.arguments();
    const QString device = args.isEmpty() ? QString() : qvariant_cast<QDBusObjectPath>(args.constFirst()).path();
    // Without the empty test, a call naming no device would equal the empty devicePairing of a
    // host with no pairing running, and count as ours.
    const bool ours = !device.isEmpty() && device == m_host.devicePairing();
    if (member == QLatin1String("Release")) {
        m_host.agentReleased();
        m_bus.send(message.createReply());
    } else if (member == QLatin1String("Cancel")) {
        // Requests are answered at once and none is left open, so there is nothing to withdraw.
        m_bus.send(message.createReply());
    } else if ((member == QLatin1String("RequestAuthorization") && message.signature() == QLatin1String("o"))
               || (member == QLatin1String("RequestConfirmation") && message.signature() == QLatin1String("ou"))) {
        // For both methods an empty reply means yes and an error means no.
        if (ours)
            m_bus.send(message.createReply());
        else
            reject(QStringLiteral("not a pairing this program started"));
    } else if (member == QLatin1String("DisplayPasskey") && message.signature() == QLatin1String("ouq")) {
        // Nothing to show it on; the central's user confirms on the central.
        m_bus.send(message.createReply());
    } else {
        // Codes to type or show, and services to allow: the user was asked none of these.
        reject(QStringLiteral("not supported"));
    }
    return true;
}

} // namespace Bluez
