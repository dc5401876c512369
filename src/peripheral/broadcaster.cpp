#include "peripheral/broadcaster.h"

#include "diag/diag.h"
#include "peripheral/computername.h"
#include "peripheral/trustsettings.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>

const QString Broadcaster::approvalMessageText = QString::fromUtf8(QT_TRANSLATE_NOOP("Broadcaster", "有设备想控制这台 Mac"));

QString Broadcaster::Status::text() const
{
    switch (m_kind) {
    case connectedKind:
        if (m_count >= 1)
            return QCoreApplication::translate("Broadcaster", "已连接 %1 台").arg(m_count);
        return QCoreApplication::translate("Broadcaster", "等待订阅");
    case failedKind:
        return m_message;
    case bluetoothOffKind:
        return QCoreApplication::translate("Broadcaster", "蓝牙未开");
    case advertisingKind:
        return QCoreApplication::translate("Broadcaster", "等待连接");
    }
    return {};
}

Broadcaster::Broadcaster(Environment environment, QObject *parent)
    : QObject(parent)
    , m_approvalPrompt(std::move(environment.approvalPrompt))
    , m_computerName(std::move(environment.computerName))
{
    if (!m_computerName)
        m_computerName = &ComputerName::localized;
    // The trusted list must be in place before the first write can arrive.
    m_trustedCentrals = TrustSettings::load();
    if (environment.makeManager)
        m_manager = environment.makeManager(*this);
}

// The trusted list is saved in the background; an approval just before quitting must still land.
Broadcaster::~Broadcaster() { TrustSettings::flush(); }

void Broadcaster::setStatus(const Status &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
    emit changed();
}

void Broadcaster::setTrustedCentrals(const QStringList &list)
{
    m_trustedCentrals = list;
    emit trustedCentralsChanged();
    emit changed();
}

void Broadcaster::setPendingRequest(const std::optional<QString> &request)
{
    if (m_pendingRequest == request)
        return;
    m_pendingRequest = request;
    emit pendingRequestChanged();
    emit changed();
}

void Broadcaster::append(const QString &line)
{
    m_recent.prepend(line);
    emit recentChanged();
    emit changed();
    if (m_recent.size() > recentLimit) {
        m_recent.removeLast();
        emit recentChanged();
        emit changed();
    }
}

// ---- Bluetooth state and publishing -------------------------------------------------------

void Broadcaster::peripheralManagerDidUpdateState(Bt::PeripheralManager &manager)
{
    switch (manager.state()) {
    case Bt::stateUnauthorized:
        setStatus(Status::failed(QCoreApplication::translate("Broadcaster", "蓝牙权限被拒绝")));
        break;
    case Bt::statePoweredOff:
        setStatus(Status::bluetoothOff());
        break;
    case Bt::statePoweredOn:
        publishService();
        break;
    default:
        setStatus(Status::failed(QCoreApplication::translate("Broadcaster", "蓝牙不可用")));
        break;
    }
}

void Broadcaster::publishService()
{
    if (!m_manager || m_manager->state() != Bt::statePoweredOn)
        return;

    Bt::Characteristic command{RemoteLink::command(), Bt::propertyWriteWithoutResponse | Bt::propertyWrite,
                               std::nullopt, Bt::permissionWriteable};
    Bt::Characteristic deviceInfo{RemoteLink::deviceInfo(), Bt::propertyRead,
                                  ComputerName::deviceInfoValue(m_computerName()), Bt::permissionReadable};
    Bt::Characteristic extras{RemoteLink::extras(), Bt::propertyWriteWithoutResponse | Bt::propertyWrite,
                              std::nullopt, Bt::permissionWriteable};
    Bt::Service service{RemoteLink::service(), true, {command, deviceInfo, extras}};
    m_characteristic = command;

    m_manager->removeAllServices();
    m_manager->addService(service);
}

void Broadcaster::peripheralManagerDidAddService(Bt::PeripheralManager &, const Bt::Service &,
                                                 const std::optional<Bt::Error> &error)
{
    if (error) {
        setStatus(Status::failed(QCoreApplication::translate("Broadcaster", "发布服务失败：%1").arg(error->localizedDescription)));
        return;
    }
    if (m_manager)
        m_manager->startAdvertising({QString::fromLatin1(RemoteLink::deviceName), {RemoteLink::service()}});
    setStatus(Status::advertising());
}

void Broadcaster::peripheralManagerCentralDidSubscribe(Bt::PeripheralManager &, const Bt::Central &central,
                                                       const QUuid &)
{
    m_subscriberCount += 1;
    setStatus(Status::connected(m_subscriberCount));
    append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  设备已连上"));
    requestApprovalIfNeeded(central, centralIdentifierString(central.identifier));
}

void Broadcaster::peripheralManagerCentralDidUnsubscribe(Bt::PeripheralManager &, const Bt::Central &,
                                                         const QUuid &)
{
    m_subscriberCount = std::max<qint64>(0, m_subscriberCount - 1);
    setStatus(Status::connected(m_subscriberCount));
    append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  设备已断开"));
}

// ---- Command intake -----------------------------------------------------------------------

void Broadcaster::peripheralManagerDidReceiveWriteRequests(Bt::PeripheralManager &manager,
                                                           const QList<Bt::AttRequest> &requests)
{
    // A central may write without ever subscribing; its first write is the sign it is there.
    if (!m_status.isConnected()) {
        m_subscriberCount = std::max<qint64>(m_subscriberCount, 1);
        setStatus(Status::connected(m_subscriberCount));
        append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  设备已连上"));
    }

    for (const Bt::AttRequest &request : requests) {
        if (request.characteristic == RemoteLink::extras()) {
            takeExtra(manager, request);
            continue;
        }
        // The remote's answer never waits for the key press.
        manager.respondToRequest(request, Bt::AttResult::success);

        const std::optional<RemoteCommand> command = RemoteCommand::fromData(request.value);
        if (!command)
            continue;

        const QString central = centralIdentifierString(request.central.identifier);
        if (m_trustedCentrals.contains(central)) {
            if (*command == RemoteCommand::ping)
                continue;
            const auto t0 = std::chrono::steady_clock::now();
            if (onCommand)
                onCommand(*command);
            const auto t1 = std::chrono::steady_clock::now();
            const double elapsedMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
            append(KeyInjector::timestamp()
                   + QCoreApplication::translate("Broadcaster", "  收到 %1 · 注入 %2ms").arg(command->label(), QString::asprintf("%.1f", elapsedMs)));
        } else {
            if (*command != RemoteCommand::ping)
                append(KeyInjector::timestamp()
                       + QCoreApplication::translate("Broadcaster", "  已忽略未确认设备 %1 的 %2").arg(shortLabel(central), command->label()));
            requestApprovalIfNeeded(request.central, central);
        }
    }
}

// Extras pass the same gate as commands; only their decoding and their answer differ.
void Broadcaster::takeExtra(Bt::PeripheralManager &manager, const Bt::AttRequest &request)
{
    const QString central = centralIdentifierString(request.central.identifier);
    const std::optional<RemoteExtra> extra = RemoteExtra::fromData(request.value);
    if (!extra) {
        const bool wrongLength = request.value.isEmpty() || RemoteExtra::isOperation(quint8(request.value.front()));
        manager.respondToRequest(request, wrongLength ? Bt::AttResult::invalidAttributeValueLength
                                                      : Bt::AttResult::valueNotAllowed);
        // Once per central: a remote that speaks a newer link would otherwise fill the log.
        if (m_refusedExtras.size() < refusalLogLimit && !m_refusedExtras.contains(central)) {
            m_refusedExtras.insert(central);
            KeyInjector::diag(QStringLiteral("extras 拒绝  设备 ") + shortLabel(central) + QStringLiteral("  ")
                              + QString::number(request.value.size()) + QStringLiteral(" 字节  ")
                              + QString::fromLatin1(request.value.left(4).toHex(' ')));
        }
        return;
    }
    manager.respondToRequest(request, Bt::AttResult::success);

    const bool pointer = extra->operation() == RemoteExtra::pointer;
    const bool shown = !pointer || pointerBurstStarts();
    if (!m_trustedCentrals.contains(central)) {
        if (shown)
            append(KeyInjector::timestamp()
                   + QCoreApplication::translate("Broadcaster", "  已忽略未确认设备 %1 的 %2").arg(shortLabel(central), extra->label()));
        requestApprovalIfNeeded(request.central, central);
        return;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (onExtra)
        onExtra(*extra);
    const auto t1 = std::chrono::steady_clock::now();
    if (shown)
        append(KeyInjector::timestamp()
               + QCoreApplication::translate("Broadcaster", "  收到 %1 · 注入 %2ms")
                         .arg(extra->label(), QString::asprintf("%.1f", std::chrono::duration<double, std::milli>(t1 - t0).count())));
}

bool Broadcaster::pointerBurstStarts()
{
    const auto now = std::chrono::steady_clock::now();
    const bool starts = !m_pointerMoved || now - m_lastPointerMove >= pointerBurstGap;
    m_pointerMoved = true;
    m_lastPointerMove = now;
    return starts;
}

// ---- Trust store and approval -------------------------------------------------------------

void Broadcaster::requestApprovalIfNeeded(const Bt::Central &central, const QString &s)
{
    if (m_trustedCentrals.contains(s) || m_asked.contains(s) || m_denied.contains(s))
        return;
    // Not recorded as asked: the central's next contact tries again once there is room.
    if (m_approvalQueue.size() >= approvalQueueLimit)
        return;

    const QUuid identifier = central.identifier;
    const QString label = shortLabel(s);
    m_asked.insert(s);
    m_pendingID = identifier;
    setPendingRequest(label);
    append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  设备 %1 请求控制，等待确认").arg(label));

    m_approvalQueue.push_back({identifier, m_pendingRequest.value_or(QString())});
    scheduleNextDialog();
}

void Broadcaster::scheduleNextDialog()
{
    if (m_dialogOpen || m_dialogScheduled || m_approvalQueue.empty())
        return;
    m_dialogScheduled = true;
    // The dialog runs later from the event loop, never inside the Bluetooth callback, and
    // must not keep the Broadcaster alive.
    QPointer<Broadcaster> weak(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak] {
            if (weak)
                weak->showNextDialog();
        },
        Qt::QueuedConnection);
}

void Broadcaster::showNextDialog()
{
    m_dialogScheduled = false;
    // One dialog at a time: the modal loop of the one on screen must not open the next inside
    // itself, or a flood of strangers stacks them until the stack runs out.
    if (m_dialogOpen || m_approvalQueue.empty())
        return;
    const ApprovalRequest request = m_approvalQueue.front();
    m_approvalQueue.pop_front();

    QPointer<Broadcaster> self(this);
    m_dialogOpen = true;
    runApprovalDialog(request.identifier, request.deviceName);
    if (!self)
        return;
    m_dialogOpen = false;
    scheduleNextDialog();
}

void Broadcaster::runApprovalDialog(const QUuid &identifier, const QString &deviceName)
{
    if (!m_approvalPrompt)
        return;
    const ApprovalQuestion question{
        QCoreApplication::translate("Broadcaster", approvalMessageText.toUtf8().constData()),
        QCoreApplication::translate("Broadcaster",
                                    "设备 %1。确认是你自己的手表或手机，再点「允许」；不认识就点「拒绝」，"
                                    "它发来的翻页指令会被忽略，不会碰到你的幻灯片。")
                .arg(deviceName),
        {QCoreApplication::translate("Broadcaster", "允许"), QCoreApplication::translate("Broadcaster", "拒绝")},
    };

    // The prompt runs a nested event loop; the Broadcaster may be destroyed meanwhile.
    QPointer<Broadcaster> self(this);
    const std::shared_ptr<ApprovalPrompt> prompt = m_approvalPrompt;
    const int answer = prompt->ask(question);
    if (!self)
        return;

    if (answer == 0) {
        approve(identifier);
        return;
    }
    const QString s = centralIdentifierString(identifier);
    m_denied.insert(s);
    clearPending(identifier);
    append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  设备 %1 已拒绝").arg(shortLabel(s)));
}

void Broadcaster::approve(const QUuid &identifier)
{
    const QString s = centralIdentifierString(identifier);
    if (!m_trustedCentrals.contains(s)) {
        setTrustedCentrals(m_trustedCentrals + QStringList{s});
        TrustSettings::save(m_trustedCentrals);
    }
    m_asked.remove(s);
    m_denied.remove(s);
    clearPending(identifier);
    append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  设备 %1 已允许").arg(shortLabel(s)));
    // Approval is all the user gives: whatever keeps this central recognised later (bonding a
    // phone that hides behind changing addresses) happens now, without asking again.
    if (m_manager)
        m_manager->secureCentral(Bt::Central{identifier});
}

void Broadcaster::clearPending(const QUuid &identifier)
{
    if (m_pendingID != identifier)
        return;
    m_pendingID.reset();
    setPendingRequest(std::nullopt);
}

void Broadcaster::forget(const QString &identifier)
{
    QStringList remaining = m_trustedCentrals;
    remaining.removeAll(identifier);
    if (remaining != m_trustedCentrals)
        setTrustedCentrals(remaining);
    TrustSettings::save(m_trustedCentrals);
    m_asked.remove(identifier);
    m_denied.remove(identifier);
    append(KeyInjector::timestamp() + QCoreApplication::translate("Broadcaster", "  已忘记一台设备"));
    // A bond would keep recognising the device; forgetting it must make it a stranger again.
    if (m_manager && !QUuid(identifier).isNull())
        m_manager->forgetCentral(Bt::Central{QUuid(identifier)});
}

void Broadcaster::peripheralManagerCentralDidChangeIdentifier(Bt::PeripheralManager &, const Bt::Central &previous,
                                                              const Bt::Central &central)
{
    const QString from = centralIdentifierString(previous.identifier);
    const QString to = centralIdentifierString(central.identifier);
    if (from == to || !m_trustedCentrals.contains(from))
        return;
    // The same device under its lasting name: it keeps its place, and is never listed twice
    // (the name may be listed already when a phone that forgot us bonded again).
    const bool listed = m_trustedCentrals.contains(to);
    QStringList moved;
    bool placed = false;
    for (const QString &s : std::as_const(m_trustedCentrals)) {
        if (s != from)
            moved << s;
        else if (!listed && !placed) {
            moved << to;
            placed = true;
        }
    }
    setTrustedCentrals(moved);
    TrustSettings::save(m_trustedCentrals);
    KeyInjector::diag(QStringLiteral("绑定  设备 ") + shortLabel(from) + QStringLiteral(" 现名 ") + shortLabel(to));
}
