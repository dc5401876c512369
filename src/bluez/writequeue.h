#pragma once

#include "peripheral/peripheralmanager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>

#include <deque>

namespace Bluez {

class CentralIdentity;

// Remote writes on their way to the delegate and back: each is handed on once its writer is
// known, in the order bluetoothd sent them, and answered when the delegate responds.
class WriteQueue final : public QObject
{
    Q_OBJECT

public:
    WriteQueue(const QDBusConnection &bus, CentralIdentity &identity, QObject *parent = nullptr);
    // bluetoothd would otherwise wait out its timeout on every write we still hold.
    ~WriteQueue() override;

    // A WriteValue call ("aya{sv}") to a writable characteristic; it is answered later.
    void accept(const QDBusMessage &message);
    void respond(quint64 token, Bt::AttResult result);
    // Answers, without carrying out, every write whose writer is not known yet.
    void dropWaiting();

signals:
    void received(const Bt::AttRequest &request);

private:
    struct PendingWrite {
        QByteArray value;
        QString device;
        QDBusMessage message;
    };

    void onResolved(const QString &device, bool identified);
    void drain();
    void deliver(const PendingWrite &write, const QUuid &central);
    void answer(const QDBusMessage &message);

    QDBusConnection m_bus;
    CentralIdentity &m_identity;
    std::deque<PendingWrite> m_waiting;
    QHash<quint64, QDBusMessage> m_unanswered;
    quint64 m_nextToken = 1;
};

} // namespace Bluez
