#pragma once

#include "link/centralid.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

// The Bluetooth LE peripheral role as the Broadcaster needs it. The BlueZ back end implements
// it over D-Bus; tests drive it with a fake. The back end reports to the core through one
// delegate (below), not through signals: a write's answer is the call's result.
namespace Bt {

// Manager states: the values the Broadcaster acts on.
enum ManagerState : int {
    stateUnknown = 0,
    stateResetting = 1,
    stateUnsupported = 2,
    stateUnauthorized = 3,
    statePoweredOff = 4,
    statePoweredOn = 5,
    // Beyond the classic six: what a Linux desktop can lack on the way to an adapter.
    stateNoSystemBus = 6, // the D-Bus system bus cannot be reached
    stateNoAdapter = 7,   // bluetoothd runs but has no adapter (stateUnsupported: one without the LE peripheral role)
};

// Characteristic property bits of the Core Specification.
enum : quint8 {
    propertyRead = 0x02,
    propertyWriteWithoutResponse = 0x04,
    propertyWrite = 0x08,
};

// Answers to a write, with the ATT error code the remote receives.
enum class AttResult : quint8 {
    success = 0,
    invalidAttributeValueLength = 0x0d,
    valueNotAllowed = 0x13,
};

// How the remote's address was chosen: a public address names the device for good; a private
// (random) one may be invented per connection, so it tells a stranger from a friend far less.
enum class AddressKind : quint8 { unknown, publicAddress, privateAddress };

struct Central {
    CentralId identifier; // stable for the same remote
    // What the stack calls the device (its alias, else the name it announced); empty when unknown.
    // Comes from the radio: any text at all, never markup.
    QString name = {};
    AddressKind address = AddressKind::unknown;
};

struct Characteristic {
    QUuid type;
    quint8 properties = 0;
    std::optional<QByteArray> value; // set: reads are answered from it; unset: writes are delivered
};

struct Service {
    QUuid type;
    bool primary = true;
    QList<Characteristic> characteristics;
};

struct AdvertisementData {
    QString localName;
    QList<QUuid> serviceUUIDs;
};

struct Error {
    QString localizedDescription;
};

struct AttRequest {
    QByteArray value;
    Central central;
    QUuid characteristic{}; // the one written; none named: the command characteristic
};

class PeripheralManager;

// The computer's own Bluetooth service, not this program, pairs with a central it reads: on
// connection it looks at the central's side (its own services), and one kept behind
// encryption, as phones keep their battery level, makes it ask both sides to pair.
enum class SystemPairing : quint8 {
    asked,      // it reads such a service of a connected central that is not paired
    completed,  // both sides agreed: the central is paired now
    unanswered, // the link ended with the pairing not done
    notNeeded,  // the link went on unpaired past any pairing's time: the service was readable
};

// Everything the back end tells the core, as calls on the core. Each arrives on the Qt main
// thread, one at a time, in the order the stack delivered it.
class PeripheralManagerDelegate
{
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager &manager) = 0;
    virtual void peripheralManagerDidAddService(PeripheralManager &manager, const Service &service,
                                                const std::optional<Error> &error) = 0;
    // The stack holds the advertisement (no error), or refused it: only now can remotes find us.
    virtual void peripheralManagerDidStartAdvertising(PeripheralManager &manager,
                                                      const std::optional<Error> &error) = 0;
    // A central whose link to our adapter is up wrote for the first time since it connected: it
    // is connected until peripheralManagerCentralDidDisconnect names it. A state report ends
    // every link reported before it; a link still up is reported again at its next write.
    virtual void peripheralManagerCentralDidConnect(PeripheralManager &manager, const Central &central) = 0;
    // The link of a central reported connected went down; the central as it was reported then.
    virtual void peripheralManagerCentralDidDisconnect(PeripheralManager &manager, const Central &central) = 0;
    // A write to the service; what it returns is the remote's answer, sent at once. A write
    // that had to wait for its writer to be known was answered with success when it came.
    virtual AttResult peripheralManagerDidReceiveWrite(PeripheralManager &manager, const AttRequest &request) = 0;
    // The stack now knows the central by another identifier for good: a phone that bonded
    // handed over its identity, and every later address of it resolves to the new one.
    virtual void peripheralManagerCentralDidChangeIdentifier(PeripheralManager &manager, const Central &previous,
                                                             const Central &central) = 0;
    // service: the short name of the service that set it off ("0x180F"), for the log.
    virtual void peripheralManagerCentralSystemPairing(PeripheralManager &manager, const Central &central,
                                                       SystemPairing event, const QString &service) = 0;
};

class PeripheralManager
{
public:
    virtual ~PeripheralManager() = default;
    virtual int state() const = 0;
    // The adapter in use as the kernel names it ("hci0"); empty while there is none or the
    // back end has no such names.
    virtual QString adapterName() const { return {}; }
    virtual void removeAllServices() = 0;
    // The outcome arrives later through peripheralManagerDidAddService.
    virtual void addService(const Service &service) = 0;
    // The outcome arrives later through peripheralManagerDidStartAdvertising.
    virtual void startAdvertising(const AdvertisementData &data) = 0;
    // Remotes can no longer find us; an answer still on its way for an earlier start is dropped.
    virtual void stopAdvertising() = 0;
    // The user trusts this central: where its identifier would not survive its next address
    // change, bond with it so that it does. Nothing is reported back but a changed identifier.
    virtual void secureCentral(const Central &central) = 0;
    // The user no longer trusts this central: drop any bond with it, so it is a stranger again.
    virtual void forgetCentral(const Central &central) = 0;
};

// Creates the manager for a delegate; the first state report comes later, from the event loop.
using PeripheralManagerFactory = std::function<std::unique_ptr<PeripheralManager>(PeripheralManagerDelegate &)>;

} // namespace Bt
