#pragma once

#include "bluez/adapterwatch.h"
#include "peripheral/peripheralmanager.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

namespace Bluez {

// Notices when bluetoothd itself, not this program, will pair with a central on our adapter.
// On connection bluetoothd reads the central's own services (ReverseServiceDiscovery in its
// main.conf), and some of them it reads at once through its plugins; phones keep those behind
// encryption, so the read makes bluetoothd ask both sides to pair. Unanswered, the link ends
// after SMP's 30 s, and a phone's app reconnecting meets the same request again.
class SystemPairingWatch final : public QObject
{
    Q_OBJECT

public:
    // A pairing waits for its users at most SMP's 30 s; still connected and unpaired after this
    // window, the central was never asked (its service needed no encryption after all).
    static constexpr int defaultWindowMs = 40000;

    explicit SystemPairingWatch(const AdapterWatch &watch, int windowMs = defaultWindowMs, QObject *parent = nullptr);

    // The short name of the first service of the remote that bluetoothd reads by itself on
    // connection and that phones keep encrypted; empty when it has none.
    static QString readOnConnection(const QStringList &uuids);

signals:
    // address: the remote's address when it was asked, which names it even once it is gone.
    void changed(const QString &device, const QString &address, Bt::SystemPairing event, const QString &service);

private:
    void update(const QString &device);
    void windowEnded(const QString &device, quint64 generation);

    const AdapterWatch &m_watch;
    struct Asked {
        QString address;
        QString service; // the one that set it off
        quint64 generation = 0;
        // Its window; goes with the entry, so links that come and go by the thousand leave no
        // timers behind.
        std::shared_ptr<QTimer> window;
    };
    // Connected centrals on our adapter that were asked. Only connected links are kept, and
    // the controller holds few of those at a time.
    QHash<QString, Asked> m_asked;
    // Links whose window passed unasked: not asked again while they last.
    QSet<QString> m_settled;
    int m_windowMs;
    quint64 m_generation = 0;
};

} // namespace Bluez
