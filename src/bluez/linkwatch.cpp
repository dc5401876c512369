#include "bluez/linkwatch.h"

#include "bluez/adapterwatch.h"

namespace Bluez {

LinkWatch::LinkWatch(const AdapterWatch &watch, QObject *parent) : QObject(parent), m_watch(watch)
{
    connect(&watch, &AdapterWatch::deviceUpdated, this, &LinkWatch::update);
    connect(&watch, &AdapterWatch::deviceChanged, this, &LinkWatch::update);
    // Links to a bluetoothd or an adapter that is gone end with it; the state report that
    // follows tells the core to count afresh.
    connect(&watch, &AdapterWatch::bluetoothdLost, this, &LinkWatch::clear);
    connect(&watch, &AdapterWatch::adapterLost, this, &LinkWatch::clear);
}

void LinkWatch::wrote(const QString &device, const Bt::Central &central)
{
    if (m_links.contains(device))
        return;
    // A device only looked up, never announced, tells us nothing of its link, so it never
    // counts: the count would have nothing to bring it down again.
    const AdapterWatch::Device *d = m_watch.device(device);
    const QString adapter = m_watch.adapter();
    if (!d || !d->connected || adapter.isEmpty() || !device.startsWith(adapter + QLatin1Char('/')))
        return;
    m_links.insert(device, central);
    emit linkUp(central);
}

void LinkWatch::update(const QString &device)
{
    const auto it = m_links.constFind(device);
    if (it == m_links.cend())
        return;
    const AdapterWatch::Device *d = m_watch.device(device);
    if (d && d->connected)
        return;
    const Bt::Central central = it.value();
    m_links.erase(it);
    emit linkDown(central);
}

} // namespace Bluez
