/*
 * Bonds approved centrals through bluetoothd, one pairing at a time, and removes those bonds
 * again. secure() either starts a pairing or queues the device; pair() makes sure the agent is
 * registered, sendPair() asks for the pairing, and paired() logs the outcome and lets next() pick
 * the following device or withdraw the agent. Replies arrive asynchronously, so the pairing
 * handlers compare the watch's epoch and m_pairing with what they were sent under and drop stale
 * ones. When a device's address changes, its old and new identifiers are announced together.
 */
#include "bluez/bonding.h"

#include "bluez/bluezbus.h"
#include "bluez/centralidentity.h"
#include "diag/diag.h"
#include "peripheral/remotelabels.h"

#include <QDBusObjectPath>

#include <algorithm>

namespace Bluez {

namespace {

const QString agentManagerInterface = QStringLiteral("org.bluez.AgentManager1");
const QString agentManagerPath = QStringLiteral("/org/bluez");
const QString errorAlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
const QString errorNoReply = QStringLiteral("org.freedesktop.DBus.Error.NoReply");

// Why a pairing failed, as the user can act on it.
QString reason(const QDBusMessage &reply)
{
    const QString name = reply.errorName();
    QString why;
    if (name == QLatin1String("org.bluez.Error.AuthenticationFailed")
        || name == QLatin1String("org.bluez.Error.AuthenticationRejected"))
        why = QStringLiteral("对方拒绝了配对");
    else if (name == QLatin1String("org.bluez.Error.AuthenticationCanceled"))
        why = QStringLiteral("连接中断或对方未及时确认");
    else if (name == QLatin1String("org.bluez.Error.AuthenticationTimeout") || name == errorNoReply)
        why = QStringLiteral("超时");
    else
        why = QStringLiteral("失败");
    // A timeout with no further message reads "超时（org.freedesktop.DBus.Error.NoReply）"; a message,
    // when there is one, follows the name after ": ".
    return why + QStringLiteral("（") + name
           + (reply.errorMessage().isEmpty() ? QString() : QStringLiteral(": ") + reply.errorMessage())
           + QStringLiteral("）");
}

} // namespace

// PairingHost is a private base, so the conversion has to happen here, inside the class;
// make_unique could not do it.
Bonding::Bonding(const QDBusConnection &bus, const AdapterWatch &watch, const CentralIdentity &identity, Diag::Log &log,
                 QObject *parent)
    : QObject(parent), m_bus(bus), m_watch(watch), m_identity(identity), m_log(log),
      m_agent(std::make_unique<PairingAgent>(bus, static_cast<PairingHost &>(*this)))
{
    connect(&watch, &AdapterWatch::deviceAddressChanged, this, &Bonding::onAddressChanged);
    // A new bluetoothd holds neither our agent nor our pairing; its answers would not come.
    connect(&watch, &AdapterWatch::bluetoothdLost, this, &Bonding::reset);
    // The order matters: reset() clears m_agentRegistered, after which unregisterAgent() would
    // return without telling bluetoothd.
    connect(&watch, &AdapterWatch::adapterLost, this, [this] {
        unregisterAgent();
        reset();
    });
}

Bonding::~Bonding()
{
    // Members are destroyed after this body, so m_agent can still give the path to unregister.
    unregisterAgent();
}

void Bonding::diag(const QString &text) const
{
    m_log.write(QStringLiteral("绑定  ") + text);
}

QString Bonding::agentPath() const
{
    return m_agent->path();
}

QString Bonding::bluetoothdName() const
{
    return m_watch.owner();
}

QString Bonding::devicePairing() const
{
    return m_pairing;
}

void Bonding::agentReleased()
{
    // With the flag down, the next pair() registers the agent again and unregisterAgent() sends
    // nothing.
    m_agentRegistered = false;
}

bool Bonding::isResolvablePrivate(const AdapterWatch::Device &device)
{
    // 17 characters are six hex pairs and five colons, as in "AA:BB:CC:DD:EE:FF".
    if (device.addressType != QLatin1String("random") || device.address.size() != 17)
        return false;
    bool ok = false;
    const int top = device.address.left(2).toInt(&ok, 16);
    // The mask keeps the top two bits of the first byte: 5A gives 0x40 and passes, C4 gives 0xC0
    // and does not. First bytes 40 to 7F qualify.
    return ok && (top & 0xC0) == 0x40;
}

bool Bonding::needsBond(const QString &device) const
{
    // Pair on a bonded device fails, and bluetoothd then deletes the bond at the next
    // disconnect: only ever pair what is not bonded.
    const AdapterWatch::Device *d = m_watch.device(device);
    return d && d->connected && !d->paired && !d->bonded && isResolvablePrivate(*d);
}

QString Bonding::label(const QString &device) const
{
    // The label comes from the identifier, which is derived from the adapter's and the device's
    // addresses; if either is missing it is "?".
    const AdapterWatch::Device *d = m_watch.device(device);
    const std::optional<CentralId> id =
        d ? CentralIdentity::identifierFor(m_watch.adapterAddress(), d->address) : std::nullopt;
    return id ? shortLabel(id->text()) : QStringLiteral("?");
}

void Bonding::secure(const CentralId &central)
{
    const QString device = m_identity.deviceOf(central);
    if (device.isEmpty() || !needsBond(device)) {
        // Of the cases that need no pairing, only a central that disconnected before it was
        // approved is worth a log line; the others return silently.
        const AdapterWatch::Device *d = device.isEmpty() ? nullptr : m_watch.device(device);
        if (d && !d->connected && !d->paired && !d->bonded && isResolvablePrivate(*d))
            diag(QStringLiteral("设备 ") + label(device) + QStringLiteral(" 未配对：允许时它已断开"));
        return;
    }
    // A repeated approval must not queue a device twice or queue the one being paired.
    if (device == m_pairing || std::find(m_waiting.cbegin(), m_waiting.cend(), device) != m_waiting.cend())
        return;
    if (m_pairing.isEmpty()) {
        pair(device);
        return;
    }
    // The cap counts waiting devices only: with maxWaiting at 4, one pairs and four wait, and a
    // sixth is logged and dropped.
    if (int(m_waiting.size()) >= maxWaiting) {
        diag(QStringLiteral("设备 ") + label(device) + QStringLiteral(" 未配对：等待配对的设备太多"));
        return;
    }
    m_waiting.push_back(device);
    diag(QStringLiteral("设备 ") + label(device) + QStringLiteral(" 排队等待配对"));
}

void Bonding::pair(const QString &device)
{
    // Set before any call goes out: the reply handlers compare against it, and secure() queues
    // other devices while it is not empty.
    m_pairing = device;
    m_pairingLabel = label(device);
    diag(QStringLiteral("开始与设备 ") + m_pairingLabel + QStringLiteral(" 配对，请在对方设备上确认"));
    // Still registered when next() moves straight from one pairing to another, so the agent is not
    // registered again for each queued device.
    if (m_agentRegistered) {
        sendPair(device);
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(m_watch.owner(), agentManagerPath, agentManagerInterface,
                                                          QStringLiteral("RegisterAgent"));
    message << QVariant::fromValue(QDBusObjectPath(agentPath())) << QStringLiteral("NoInputNoOutput");
    const quint64 epoch = m_watch.epoch();
    callAsync(m_bus, this, message, [this, epoch, device](const QDBusMessage &reply) {
        // The pairing was reset or bluetoothd changed while the call was under way; sending Pair
        // now would start one that nothing here tracks.
        if (epoch != m_watch.epoch() || device != m_pairing)
            return;
        // AlreadyExists means bluetoothd already holds an agent for this connection, so it counts
        // as registered and is unregistered when the queue runs dry.
        if (reply.type() != QDBusMessage::ErrorMessage || reply.errorName() == errorAlreadyExists)
            m_agentRegistered = true;
        else
            // Pairing may still work through another agent; if not, its failure says so.
            qCWarning(lcBluez) << "RegisterAgent failed:" << reply.errorName() << reply.errorMessage();
        sendPair(device);
    });
}

void Bonding::sendPair(const QString &device)
{
    const QDBusMessage message =
        QDBusMessage::createMethodCall(m_watch.owner(), device, deviceInterface, QStringLiteral("Pair"));
    const quint64 epoch = m_watch.epoch();
    callAsync(
        m_bus, this, message,
        [this, epoch, device](const QDBusMessage &reply) {
            // After reset() m_pairing is empty and matches no device, so a late answer neither
            // logs a result nor advances the queue.
            if (epoch == m_watch.epoch() && device == m_pairing)
                paired(device, reply);
        },
        pairTimeoutMs);
}

void Bonding::paired(const QString &device, const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage) {
        diag(QStringLiteral("设备 ") + m_pairingLabel + QStringLiteral(" 已配对，换地址后仍认得它"));
    } else {
        if (reply.errorName() == errorNoReply) {
            // bluetoothd may still be at it; a pairing left running would hold the link.
            const QDBusMessage cancel = QDBusMessage::createMethodCall(m_watch.owner(), device, deviceInterface,
                                                                       QStringLiteral("CancelPairing"));
            // The answer is ignored because the pairing is given up here whatever it says.
            callAsync(m_bus, this, cancel, [](const QDBusMessage &) {});
        }
        diag(QStringLiteral("设备 ") + m_pairingLabel + QStringLiteral(" 未配对：") + reason(reply)
             + QStringLiteral("；它仍是已允许的设备，换地址后会再次询问"));
    }
    // Cleared before next(), which may call pair() and set both again; clearing afterwards would
    // wipe the new pairing.
    m_pairing.clear();
    m_pairingLabel.clear();
    next();
}

void Bonding::next()
{
    // Devices that no longer need a bond are dropped until one does; that one is paired and the
    // rest stay queued.
    while (!m_waiting.empty()) {
        const QString device = m_waiting.front();
        m_waiting.pop_front();
        // It may have gone or bonded meanwhile.
        if (needsBond(device)) {
            pair(device);
            return;
        }
    }
    // Reached only once the queue is empty, so the agent stays registered between consecutive
    // pairings.
    unregisterAgent();
}

void Bonding::unregisterAgent()
{
    if (!m_agentRegistered)
        return;
    m_agentRegistered = false;
    // Without an owner there is no bluetoothd to tell; the flag is already down, so a later
    // pairing registers afresh.
    if (m_watch.owner().isEmpty())
        return;
    QDBusMessage message = QDBusMessage::createMethodCall(m_watch.owner(), agentManagerPath, agentManagerInterface,
                                                          QStringLiteral("UnregisterAgent"));
    message << QVariant::fromValue(QDBusObjectPath(agentPath()));
    // Sent, not awaited: this also runs while the session is torn down.
    m_bus.send(message);
}

void Bonding::reset()
{
    // Only local state is dropped and nothing is sent, so a caller that wants the agent withdrawn
    // must do that first.
    m_agentRegistered = false;
    m_pairing.clear();
    m_pairingLabel.clear();
    m_waiting.clear();
}

void Bonding::forget(const CentralId &central)
{
    const QString device = m_identity.deviceOf(central);
    const AdapterWatch::Device *d = device.isEmpty() ? nullptr : m_watch.device(device);
    if (!d || (!d->paired && !d->bonded))
        return;
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), device), m_waiting.end());
    // Taken now, because the device may be gone from the watch by the time the reply is logged.
    const QString shown = label(device);
    QDBusMessage message = QDBusMessage::createMethodCall(m_watch.owner(), m_watch.adapter(), adapterInterface,
                                                          QStringLiteral("RemoveDevice"));
    message << QVariant::fromValue(QDBusObjectPath(device));
    callAsync(m_bus, this, message, [this, shown](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            diag(QStringLiteral("未能解除与设备 ") + shown + QStringLiteral(" 的配对：") + reply.errorName()
                 + QLatin1Char(' ') + reply.errorMessage());
        else
            diag(QStringLiteral("已解除与设备 ") + shown + QStringLiteral(" 的配对"));
    });
}

void Bonding::onAddressChanged(const QString &device, const QString &previousAddress)
{
    // The slash keeps adapter ".../hci1" from matching a device under ".../hci10".
    if (m_watch.adapter().isEmpty() || !device.startsWith(m_watch.adapter() + QLatin1Char('/')))
        return;
    const AdapterWatch::Device *d = m_watch.device(device);
    if (!d)
        return;
    // The watch already holds the new address, so the old identifier has to be worked out from the
    // address the signal carries.
    const std::optional<CentralId> before = CentralIdentity::identifierFor(m_watch.adapterAddress(), previousAddress);
    const std::optional<CentralId> after = CentralIdentity::identifierFor(m_watch.adapterAddress(), d->address);
    // Nothing is emitted when either address is missing or both give the same identifier, so
    // listeners get two valid, different ones.
    if (before && after && *before != *after)
        emit identifierChanged(*before, *after);
}

} // namespace Bluez
