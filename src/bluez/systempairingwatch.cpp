#include "bluez/systempairingwatch.h"

namespace Bluez {

namespace {

struct ReadService {
    const char *uuid;
    const char *name;
};

// bluetoothd's own plugins that read a remote's side as soon as it is resolved: the battery
// plugin reads the level and subscribes to it, the HID plugin reads the report map. Phones
// keep both behind encryption (an iPhone's battery service does).
constexpr ReadService readServices[] = {
    {"0000180f-0000-1000-8000-00805f9b34fb", "0x180F"},
    {"00001812-0000-1000-8000-00805f9b34fb", "0x1812"},
};

} // namespace

SystemPairingWatch::SystemPairingWatch(const AdapterWatch &watch, int windowMs, QObject *parent)
    : QObject(parent), m_watch(watch), m_windowMs(windowMs)
{
    connect(&watch, &AdapterWatch::deviceUpdated, this, &SystemPairingWatch::update);
    // A vanished object tells no more; a link it held is gone with it.
    connect(&watch, &AdapterWatch::deviceChanged, this, [this](const QString &device) {
        if (!m_watch.device(device))
            update(device);
    });
    // Whatever was under way ended with bluetoothd or the adapter, and is not ours to report.
    const auto clear = [this] {
        m_asked.clear();
        m_settled.clear();
    };
    connect(&watch, &AdapterWatch::bluetoothdLost, this, clear);
    connect(&watch, &AdapterWatch::adapterLost, this, clear);
}

QString SystemPairingWatch::readOnConnection(const QStringList &uuids)
{
    for (const ReadService &service : readServices) {
        if (uuids.contains(QLatin1String(service.uuid), Qt::CaseInsensitive))
            return QLatin1String(service.name);
    }
    return {};
}

void SystemPairingWatch::update(const QString &device)
{
    const AdapterWatch::Device *d = m_watch.device(device);
    if (m_settled.contains(device)) {
        if (!d || !d->connected)
            m_settled.remove(device);
        return;
    }
    const auto asked = m_asked.constFind(device);
    if (asked != m_asked.cend()) {
        if (d && d->connected && !d->paired)
            return;
        const Asked was = asked.value();
        m_asked.erase(asked);
        emit changed(device, d && d->paired ? d->address : was.address,
                     d && d->paired ? Bt::SystemPairing::completed : Bt::SystemPairing::unanswered, was.service);
        return;
    }
    if (!d || !d->connected || d->paired || m_watch.adapter().isEmpty()
        || !device.startsWith(m_watch.adapter() + QLatin1Char('/')))
        return;
    const QString service = readOnConnection(d->uuids);
    if (service.isEmpty())
        return;
    const quint64 generation = ++m_generation;
    // Let go from the event loop: the window may end from inside its own timeout.
    const std::shared_ptr<QTimer> window(new QTimer, [](QTimer *timer) {
        timer->stop();
        timer->deleteLater();
    });
    window->setSingleShot(true);
    connect(window.get(), &QTimer::timeout, this, [this, device, generation] { windowEnded(device, generation); });
    window->start(m_windowMs);
    m_asked.insert(device, Asked{d->address, service, generation, window});
    emit changed(device, d->address, Bt::SystemPairing::asked, service);
}

void SystemPairingWatch::windowEnded(const QString &device, quint64 generation)
{
    const auto asked = m_asked.constFind(device);
    if (asked == m_asked.cend() || asked->generation != generation)
        return;
    const Asked was = asked.value();
    m_asked.erase(asked);
    m_settled.insert(device);
    // The link outlived any pairing question: none was asked, and none is waiting.
    emit changed(device, was.address, Bt::SystemPairing::notNeeded, was.service);
}

} // namespace Bluez
