#include "peripheral/approvalgate.h"

#include "diag/diag.h"
#include "peripheral/devicename.h"
#include "peripheral/remotelabels.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

ApprovalGate::ApprovalGate(std::shared_ptr<TrustStore> store, std::shared_ptr<ApprovalPrompt> prompt, Timing timing,
                           Diag::Log &log, QObject *parent)
    : QObject(parent), m_store(std::move(store)), m_prompt(std::move(prompt)), m_timing(timing), m_log(log)
{
    m_clock.start();
    if (m_store)
        m_trusted = m_store->load(&m_names);
    m_trustedSet = QSet<CentralId>(m_trusted.cbegin(), m_trusted.cend());
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &ApprovalGate::showNext);
    if (m_prompt)
        connect(m_prompt.get(), &ApprovalPrompt::answered, this, &ApprovalGate::answered);
    // An answer given while the program is ending must not change the trusted list any more.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ApprovalGate::close);
}

ApprovalGate::~ApprovalGate()
{
    close();
    // The list is saved in the background; an approval just before quitting must still land.
    if (m_store)
        m_store->flush();
}

void ApprovalGate::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_queue.clear();
    m_wake.stop();
    if (m_onScreen && m_prompt)
        m_prompt->withdraw();
    m_onScreen.reset();
    refreshWaiting();
}

QString ApprovalGate::questionMessage() const
{
    return tr("有设备想控制这台电脑");
}

QString ApprovalGate::describe(const CentralId &identifier, const QString &name) const
{
    const QString label = shortLabel(identifier.text());
    const QString clean = DeviceName::shown(name);
    if (clean.isEmpty())
        return label;
    return tr("%1（%2）").arg(clean, label);
}

QString ApprovalGate::displayName(const CentralId &identifier) const
{
    return describe(identifier, m_names.value(identifier));
}

void ApprovalGate::line(const QString &text, const CentralId &stranger)
{
    emit activity(Diag::timestamp() + text, stranger);
}

void ApprovalGate::setTrusted(const QList<CentralId> &list)
{
    m_trusted = list;
    m_trustedSet = QSet<CentralId>(m_trusted.cbegin(), m_trusted.cend());
    emit trustedCentralsChanged();
}

void ApprovalGate::refreshWaiting()
{
    QList<Waiting> now;
    if (m_onScreen)
        now << Waiting{m_onScreen->identifier, describe(m_onScreen->identifier, m_onScreen->name)};
    for (const Request &r : m_queue)
        now << Waiting{r.identifier, describe(r.identifier, r.name)};
    if (now == m_waiting)
        return;
    m_waiting = now;
    if (m_waiting.isEmpty()) {
        m_pendingID.reset();
        m_pendingRequest.reset();
        m_pendingName.clear();
    } else {
        m_pendingID = m_waiting.constFirst().identifier;
        m_pendingRequest = shortLabel(m_pendingID->text());
        m_pendingName = m_waiting.constFirst().name;
    }
    emit pendingRequestChanged();
}

bool ApprovalGate::isAsking(const CentralId &identifier) const
{
    if (m_onScreen && m_onScreen->identifier == identifier)
        return true;
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [&identifier](const Request &r) { return r.identifier == identifier; });
}

void ApprovalGate::noteTrustedUse(const Bt::Central &central)
{
    m_lastUse.insert(central.identifier, m_clock.elapsed());
    if (!central.name.isEmpty() && m_names.value(central.identifier) != central.name) {
        // Bounded by the trusted list: only trusted centrals get here.
        m_names.insert(central.identifier, central.name.left(DeviceName::maxLength));
        emit trustedCentralsChanged();
        // Kept for the next run's panel; a name changes seldom, so this is no write per key.
        if (m_store)
            m_store->save(m_trusted, m_names);
    }
}

void ApprovalGate::request(const Bt::Central &central)
{
    const CentralId &id = central.identifier;
    if (m_closed || isTrusted(id) || m_asked.contains(id) || m_denied.contains(id))
        return;
    if (int(m_queue.size()) >= queueLimit)
        return;

    const Request request{id, central.name.left(DeviceName::maxLength), central.address};
    m_asked.insert(id);
    line(tr("  设备 %1 请求控制，等待确认").arg(describe(id, request.name)), id);
    m_queue.push_back(request);
    refreshWaiting();
    scheduleNext();
}

void ApprovalGate::scheduleNext()
{
    if (m_closed || m_scheduled || m_onScreen || m_queue.empty())
        return;
    m_scheduled = true;
    // Never from inside a Bluetooth callback: the question goes up from the event loop.
    QPointer<ApprovalGate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) {
                self->m_scheduled = false;
                self->showNext();
            }
        },
        Qt::QueuedConnection);
}

qint64 ApprovalGate::holdUntil() const
{
    qint64 until = m_pauseUntil;
    for (const qint64 used : m_lastUse)
        until = std::max(until, used + m_timing.talkQuietMs);
    return until;
}

void ApprovalGate::showNext()
{
    if (m_closed || m_onScreen || m_queue.empty())
        return;
    const qint64 now = m_clock.elapsed();
    const qint64 until = holdUntil();
    if (now < until) {
        // The request stays in the panel meanwhile, and the tray shows that one waits.
        const bool wasHolding = m_wake.isActive();
        m_wake.start(int(until - now));
        if (!wasHolding)
            emit questionChanged();
        return;
    }
    if (!m_prompt)
        return;
    // The hold may have ended early (its remote forgotten): no wake-up is due any more.
    m_wake.stop();
    m_onScreen = m_queue.front();
    m_queue.pop_front();
    m_prompt->ask(question(*m_onScreen));
    emit questionChanged();
}

ApprovalQuestion ApprovalGate::question(const Request &request) const
{
    QString details;
    switch (request.address) {
    case Bt::AddressKind::publicAddress:
        details = tr("地址：公共（固定不变）");
        break;
    case Bt::AddressKind::privateAddress:
        details = tr("地址：私有（会变的随机地址）");
        break;
    case Bt::AddressKind::unknown:
        break;
    }
    return ApprovalQuestion{
        questionMessage(),
        tr("设备 %1。确认是你自己的手表或手机，再点「允许」；不认识就点「拒绝」，"
           "它发来的翻页指令会被忽略，不会碰到你的幻灯片。")
            .arg(describe(request.identifier, request.name)),
        details,
        {tr("允许"), tr("拒绝")},
    };
}

void ApprovalGate::answered(int button)
{
    // An answer for a question already taken away (forgotten, answered in the panel, quitting).
    if (!m_onScreen || m_closed)
        return;
    const Request request = *m_onScreen;
    m_onScreen.reset();
    emit questionChanged();
    if (button == 0) {
        if (!request.name.isEmpty())
            m_names.insert(request.identifier, request.name);
        approve(request.identifier);
    } else {
        deny(request.identifier);
    }
}

void ApprovalGate::drop(const CentralId &identifier)
{
    std::erase_if(m_queue, [&identifier](const Request &r) { return r.identifier == identifier; });
    if (m_onScreen && m_onScreen->identifier == identifier) {
        m_onScreen.reset();
        if (m_prompt)
            m_prompt->withdraw();
        emit questionChanged();
    }
    refreshWaiting();
}

void ApprovalGate::approve(CentralId identifier)
{
    if (m_closed)
        return;
    // Answered here (the panel) or by the question: either way it is no longer asked.
    for (const Request &r : m_queue)
        if (r.identifier == identifier && !r.name.isEmpty())
            m_names.insert(identifier, r.name);
    if (m_onScreen && m_onScreen->identifier == identifier && !m_onScreen->name.isEmpty())
        m_names.insert(identifier, m_onScreen->name);
    drop(identifier);
    if (!isTrusted(identifier)) {
        setTrusted(m_trusted + QList<CentralId>{identifier});
        if (m_store)
            m_store->save(m_trusted, m_names);
    }
    m_asked.remove(identifier);
    m_denied.remove(identifier);
    line(tr("  设备 %1 已允许").arg(displayName(identifier)));
    // Approval is all the user gives: whatever keeps this central recognised later (bonding a
    // phone that hides behind changing addresses) happens now, without asking again.
    emit secureCentral(identifier);
    scheduleNext();
}

void ApprovalGate::deny(CentralId identifier)
{
    if (m_closed)
        return;
    QString name;
    for (const Request &r : m_queue)
        if (r.identifier == identifier)
            name = r.name;
    if (m_onScreen && m_onScreen->identifier == identifier)
        name = m_onScreen->name;
    drop(identifier);
    m_denied.insert(identifier);
    line(tr("  设备 %1 已拒绝").arg(describe(identifier, name)), identifier);
    m_pauseUntil = m_clock.elapsed() + m_timing.refusalPauseMs;
    scheduleNext();
}

void ApprovalGate::forget(CentralId identifier)
{
    if (m_closed)
        return;
    // Named before its name is forgotten with it.
    const QString forgotten = displayName(identifier);
    QList<CentralId> remaining = m_trusted;
    remaining.removeAll(identifier);
    m_names.remove(identifier);
    if (remaining.size() != m_trusted.size())
        setTrusted(remaining);
    if (m_store)
        m_store->save(m_trusted, m_names);
    m_asked.remove(identifier);
    m_denied.remove(identifier);
    m_lastUse.remove(identifier);
    // A question still open for it would otherwise trust it again the moment it is answered.
    drop(identifier);
    line(tr("  已忘记设备 %1").arg(forgotten));
    // A bond would keep recognising the device; forgetting it must make it a stranger again.
    // An entry stored in another spelling of a UUID still names that device.
    if (!identifier.uuid().isNull())
        emit releaseCentral(identifier.uuid());
    scheduleNext();
}

void ApprovalGate::changeIdentifier(const CentralId &from, const CentralId &to)
{
    if (from == to || !isTrusted(from))
        return;
    // The same device under its lasting name: it keeps its place, and is never listed twice
    // (the name may be listed already when a phone that forgot us bonded again).
    const bool listed = isTrusted(to);
    QList<CentralId> moved;
    moved.reserve(m_trusted.size());
    bool placed = false;
    for (const CentralId &s : std::as_const(m_trusted)) {
        if (s != from)
            moved << s;
        else if (!listed && !placed) {
            moved << to;
            placed = true;
        }
    }
    if (const auto name = m_names.find(from); name != m_names.end()) {
        m_names.insert(to, *name);
        m_names.remove(from);
    }
    if (const auto used = m_lastUse.find(from); used != m_lastUse.end()) {
        m_lastUse.insert(to, std::max(*used, m_lastUse.value(to)));
        m_lastUse.remove(from);
    }
    setTrusted(moved);
    if (m_store)
        m_store->save(m_trusted, m_names);
    m_log.write(QStringLiteral("绑定  设备 ") + shortLabel(from.text()) + QStringLiteral(" 现名 ")
                + shortLabel(to.text()));
}
