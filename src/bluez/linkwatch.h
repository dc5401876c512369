#pragma once

#include "peripheral/peripheralmanager.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace Bluez {

class AdapterWatch;

// Which remotes are connected to us: a link counts from the first write that arrives over it
// while bluetoothd says it is up (Device1 Connected on our adapter) until bluetoothd says it
// is down or the device goes. Other devices on the same adapter (headphones, a mouse) never
// write to our service and so never count. Bounded by the links bluetoothd holds.
class LinkWatch final : public QObject
{
    Q_OBJECT

public:
    explicit LinkWatch(const AdapterWatch &watch, QObject *parent = nullptr);

    // A write from this device object reached us as central: counts the link when it is up
    // and not counted yet.
    void wrote(const QString &device, const Bt::Central &central);
    // Forgets every link without a word: what they were connected to is gone, or the count
    // starts afresh.
    void clear() { m_links.clear(); }
    qsizetype count() const { return m_links.size(); }

signals:
    // A link began to count, or a counted one went down; the central as it was when counted.
    void linkUp(const Bt::Central &central);
    void linkDown(const Bt::Central &central);

private:
    void update(const QString &device);

    const AdapterWatch &m_watch;
    QHash<QString, Bt::Central> m_links; // device object path → who wrote over it
};

} // namespace Bluez
