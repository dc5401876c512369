/*
 * Publishes a remote-control service through a Bt::PeripheralManager and turns that manager's
 * callbacks into a status, a recent list and signals. Publishing is a chain: a powered-on report
 * leads to publishService, the added service to startAdvertising, and the registered advertisement
 * to the advertising or connected status. A write is decoded, checked against the session being in
 * front, then against the approval gate, and is emitted as a signal last. m_inFront decides
 * whether writes take effect, while m_withdrawn mutes status changes and late answers; the two
 * differ while a returning session waits for the service to be published again.
 */
#include "peripheral/broadcaster.h"

#include "diag/diag.h"
#include "peripheral/computername.h"
#include "peripheral/remotelabels.h"

#include <QCoreApplication>

#include <chrono>

// No default case, so a compiler that checks enum switches can point out a new Kind left without a
// text. The empty return after the switch serves only a value outside the enum.
QString Broadcaster::Status::text() const
{
    switch (m_kind) {
    case connectedKind:
        return QCoreApplication::translate("Broadcaster", "已连接 %1 台").arg(m_count);
    case failedKind:
        return m_message;
    case bluetoothOffKind:
        return QCoreApplication::translate("Broadcaster", "蓝牙未开");
    case advertisingKind:
        return QCoreApplication::translate("Broadcaster", "等待连接");
    case startingKind:
        return QCoreApplication::translate("Broadcaster", "正在准备蓝牙…");
    case backgroundKind:
        return QCoreApplication::translate("Broadcaster", "另一位用户正在使用这台电脑");
    }
    return {};
}

QString Broadcaster::Status::hint() const
{
    switch (m_kind) {
    case failedKind:
        return m_hint;
    case bluetoothOffKind:
        return QCoreApplication::translate("Broadcaster",
                                           "在桌面的蓝牙设置里打开蓝牙，或在终端执行 bluetoothctl power on。");
    case backgroundKind:
        return QCoreApplication::translate(
            "Broadcaster", "页灵所在的会话已转到后台：手机找不到它，也不会发出任何按键。切回这个用户后自动恢复。");
    case connectedKind:
    case advertisingKind:
    case startingKind:
        break;
    }
    return {};
}

namespace {

// Callers deal with statePoweredOn themselves before coming here; it would otherwise land in the
// default, which reports the Bluetooth service as not running, as it does for each state without a
// case.
Broadcaster::Status stateStatus(int state)
{
    switch (state) {
    case Bt::stateUnauthorized:
        return Broadcaster::Status::failed(
            QCoreApplication::translate("Broadcaster", "蓝牙权限被拒绝"),
            QCoreApplication::translate(
                "Broadcaster", "系统总线的策略不许页灵使用 BlueZ：请管理员查看 /etc/dbus-1/system.d/ 里的规则。"));
    case Bt::statePoweredOff:
        return Broadcaster::Status::bluetoothOff();
    case Bt::stateNoSystemBus:
        return Broadcaster::Status::failed(
            QCoreApplication::translate("Broadcaster", "连不上系统总线"),
            QCoreApplication::translate("Broadcaster",
                                        "D-Bus 系统总线没有运行，蓝牙也就无从谈起。页灵会每隔一会儿自己重试。"));
    case Bt::stateNoAdapter:
        return Broadcaster::Status::failed(
            QCoreApplication::translate("Broadcaster", "没有蓝牙适配器"),
            QCoreApplication::translate(
                "Broadcaster", "插上或打开蓝牙适配器；rfkill list 显示它被锁住时，执行 rfkill unblock bluetooth。"));
    case Bt::stateUnsupported:
        return Broadcaster::Status::failed(
            QCoreApplication::translate("Broadcaster", "蓝牙不可用"),
            QCoreApplication::translate("Broadcaster",
                                        "这里没有能当 BLE 外设的适配器（需要支持 LE 的适配器和 BlueZ 5.50 以上）。"));
    default:
        return Broadcaster::Status::failed(
            QCoreApplication::translate("Broadcaster", "蓝牙服务没有运行"),
            QCoreApplication::translate("Broadcaster", "启动它：sudo systemctl enable --now bluetooth"));
    }
}

QString restartHint()
{
    return QCoreApplication::translate("Broadcaster", "重启蓝牙服务再试：sudo systemctl restart bluetooth");
}

} // namespace

// Members are initialized in the order the header declares them, whatever the order written here.
// Only single fields are moved out of environment, so makeManager is still intact when the body
// uses it.
Broadcaster::Broadcaster(Environment environment, Diag::Log &log, QObject *parent)
    : QObject(parent), m_computerName(std::move(environment.computerName)), m_log(log),
      m_deviceLines(log, deviceLineLimits), m_strangerPairingLines(log, strangerPairingLimits)
      // The trusted list must be in place before the first write can arrive.
      ,
      m_gate(std::move(environment.trustStore), std::move(environment.approvalPrompt), environment.approvalTiming, log)
{
    // An empty std::function throws when called. Filling it here lets publishService call
    // m_computerName without a check.
    if (!m_computerName)
        m_computerName = &ComputerName::localized;
    m_noteHold.setSingleShot(true);
    m_noteHold.setInterval(noteHoldMs);
    connect(&m_noteHold, &QTimer::timeout, this, &Broadcaster::showSystemPairingNote);
    connect(&m_gate, &ApprovalGate::trustedCentralsChanged, this, [this] { emit trustedCentralsChanged(); });
    connect(&m_gate, &ApprovalGate::pendingRequestChanged, this, [this] { emit pendingRequestChanged(); });
    // A default-constructed CentralId marks a line that concerns no stranger, and it gets an entry
    // of its own. Otherwise the line is folded under the stranger's identifier, the key ignored()
    // uses too, so the question and the writes behind it share one entry.
    connect(&m_gate, &ApprovalGate::activity, this, [this](const QString &line, const CentralId &stranger) {
        if (stranger == CentralId()) {
            append(line);
            return;
        }
        m_recent.fold(
            stranger, [&line](int) { return line; }, false);
        announceRecent();
    });
    // The gate decides and the manager acts on the link. m_manager is null when the environment
    // has no factory, and also until the factory has returned.
    connect(&m_gate, &ApprovalGate::secureCentral, this, [this](const CentralId &identifier) {
        if (m_manager)
            m_manager->secureCentral(Bt::Central{identifier});
    });
    connect(&m_gate, &ApprovalGate::releaseCentral, this, [this](const CentralId &identifier) {
        if (m_manager)
            m_manager->forgetCentral(Bt::Central{identifier});
    });
    m_return.setSingleShot(true);
    m_return.setInterval(returnSettle);
    connect(&m_return, &QTimer::timeout, this, &Broadcaster::comeBack);
    // Comes last because the factory receives this object as its delegate: by now the gate's
    // signals and both timers are connected, so an early callback finds them working.
    if (environment.makeManager)
        m_manager = environment.makeManager(*this);
}

Broadcaster::~Broadcaster() = default;

// Equality covers kind, count, message and hint. Going from one link to two is therefore
// announced, while repeating the same failure with the same hint is not.
void Broadcaster::setStatus(const Status &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

void Broadcaster::append(const QString &line)
{
    m_recent.add(line);
    announceRecent();
}

// A stranger's writes are one line of the recent list, counting them.
void Broadcaster::ignored(const Bt::Central &central, const QString &what)
{
    const QString who = m_gate.describe(central.identifier, central.name);
    // The text is built from the count: 1 gives the plain line, 3 gives the same line ending in （共
    // 3 次）. The timestamp is taken whenever the text is built, so it tells the time of the latest
    // write and not of the first.
    m_recent.fold(central.identifier, [&](int count) {
        const QString line = QCoreApplication::translate("Broadcaster", "  已忽略未确认设备 %1 的 %2").arg(who, what);
        return Diag::timestamp()
               + (count == 1 ? line : line + QCoreApplication::translate("Broadcaster", "（共 %1 次）").arg(count));
    });
    announceRecent();
}

void Broadcaster::announceRecent()
{
    // Receivers may be called twice for one change: first with the list as it stands before
    // trimming, then again if trim reports that it changed something. They should read recent()
    // anew each time.
    emit recentChanged();
    if (m_recent.trim())
        emit recentChanged();
}

// ---- Bluetooth state and publishing -------------------------------------------------------

void Broadcaster::peripheralManagerDidUpdateState(Bt::PeripheralManager &manager)
{
    // Whatever the change, the links counted before it are the back end's no longer.
    m_links.clear();
    // Set directly and not through setConnectedCount, which would turn a connected status into
    // advertising for a moment before the real status is set below.
    m_linkCount = 0;
    // Another session is in front: whatever the stack does, we publish nothing for it.
    if (m_withdrawn)
        return;
    if (manager.state() == Bt::statePoweredOn) {
        // Not ready until the advertisement is registered: a refusal on the way must show.
        setStatus(Status::starting());
        // The status stays at starting when this returns. The callbacks for the added service and
        // for advertising move it on, or replace it with a failure.
        publishService();
        return;
    }
    setStatus(stateStatus(manager.state()));
}

// Leaving takes effect at once, returning in two steps: m_inFront lets writes through immediately,
// the service follows after returnSettle. If the session returns at 0 ms and leaves at 300 ms, the
// timer is stopped before its 500 ms are up, m_withdrawn is still true and nothing was published
// in between.
void Broadcaster::setInFront(bool inFront)
{
    m_inFront = inFront;
    if (!inFront) {
        m_return.stop();
        withdraw();
    } else if (m_withdrawn && !m_return.isActive()) {
        // Not restarted while running, so repeated reports of being in front don't push the return
        // further away.
        m_return.start();
    }
}

void Broadcaster::withdraw()
{
    if (m_withdrawn)
        return;
    // Set before the manager is touched, so that callbacks arriving from here on, even during the
    // calls below, can't replace the background status.
    m_withdrawn = true;
    m_log.write(QStringLiteral("会话  转到后台：撤下服务和广播，不发出按键"));
    if (m_manager) {
        m_manager->stopAdvertising();
        m_manager->removeAllServices();
    }
    setStatus(Status::background());
}

void Broadcaster::comeBack()
{
    // Must be cleared before publishing, since the callbacks that continue the chain return early
    // while it is set.
    m_withdrawn = false;
    m_log.write(QStringLiteral("会话  回到前台：重新发布服务"));
    if (!m_manager)
        return;
    // State reports that came in while withdrawn left the status alone, so the current state has
    // to be asked for here.
    if (m_manager->state() != Bt::statePoweredOn) {
        setStatus(stateStatus(m_manager->state()));
        return;
    }
    setStatus(Status::starting());
    publishService();
}

void Broadcaster::publishService()
{
    if (!m_manager || m_manager->state() != Bt::statePoweredOn)
        return;

    // The two writable characteristics have no stored value, as their writes go to
    // peripheralManagerDidReceiveWrite. Device info carries a fixed value worked out now, so a
    // renamed computer shows its new name after the next publish.
    Bt::Characteristic command{RemoteLink::command(), Bt::propertyWriteWithoutResponse | Bt::propertyWrite,
                               std::nullopt};
    Bt::Characteristic deviceInfo{RemoteLink::deviceInfo(), Bt::propertyRead,
                                  ComputerName::deviceInfoValue(m_computerName())};
    Bt::Characteristic extras{RemoteLink::extras(), Bt::propertyWriteWithoutResponse | Bt::propertyWrite, std::nullopt};
    Bt::Service service{RemoteLink::service(), true, {command, deviceInfo, extras}};

    // Clears what an earlier publish added, so that publishing again replaces the service instead
    // of adding it a second time.
    m_manager->removeAllServices();
    m_manager->addService(service);
}

void Broadcaster::peripheralManagerDidAddService(Bt::PeripheralManager &, const Bt::Service &,
                                                 const std::optional<Bt::Error> &error)
{
    // An answer to what was asked before the session left.
    if (m_withdrawn)
        return;
    if (error) {
        setStatus(Status::failed(
            QCoreApplication::translate("Broadcaster", "发布服务失败：%1").arg(error->localizedDescription),
            restartHint()));
        return;
    }
    // Advertising waits for the service to be accepted, so a remote that follows the advertisement
    // finds the service in place.
    if (m_manager)
        m_manager->startAdvertising({QString::fromLatin1(RemoteLink::deviceName), {RemoteLink::service()}});
}

void Broadcaster::peripheralManagerDidStartAdvertising(Bt::PeripheralManager &, const std::optional<Bt::Error> &error)
{
    // A late answer, good or bad, would otherwise overwrite the background status.
    if (m_withdrawn)
        return;
    if (error) {
        setStatus(
            Status::failed(QCoreApplication::translate("Broadcaster", "无法广播：%1").arg(error->localizedDescription),
                           restartHint()));
        return;
    }
    // A remote that found us in an earlier advertisement may be connected already.
    setStatus(m_linkCount > 0 ? Status::connected(m_linkCount) : Status::advertising());
}

// ---- Links --------------------------------------------------------------------------------

void Broadcaster::peripheralManagerCentralDidConnect(Bt::PeripheralManager &, const Bt::Central &central)
{
    // A missing entry starts at 0. m_linkCount is kept as the sum of the counts in m_links, so
    // both change together here and on disconnect, and are reset together on a state report.
    m_links[central.identifier] += 1;
    setConnectedCount(m_linkCount + 1);
    append(Diag::timestamp() + QCoreApplication::translate("Broadcaster", "  设备已连上"));
}

void Broadcaster::peripheralManagerCentralDidDisconnect(Bt::PeripheralManager &, const Bt::Central &central)
{
    // Only a link reported connected since the last state report can go down.
    const auto it = m_links.find(central.identifier);
    if (it == m_links.end())
        return;
    // Removing the entry at zero keeps the rule that a central found in m_links has at least one
    // link up. The lookup above relies on it to keep m_linkCount from going below zero.
    if (--it.value() == 0)
        m_links.erase(it);
    setConnectedCount(m_linkCount - 1);
    append(Diag::timestamp() + QCoreApplication::translate("Broadcaster", "  设备已断开"));
}

// The count is stored even while withdrawn, because peripheralManagerDidStartAdvertising reads it
// later. When it reaches zero, only a connected status falls back to advertising; a failure or a
// start in progress stays visible.
void Broadcaster::setConnectedCount(qint64 count)
{
    m_linkCount = count;
    if (m_withdrawn)
        return;
    if (count > 0)
        setStatus(Status::connected(count));
    else if (m_status.kind() == Status::connectedKind)
        setStatus(Status::advertising());
}

// ---- Write intake -------------------------------------------------------------------------

Bt::AttResult Broadcaster::peripheralManagerDidReceiveWrite(Bt::PeripheralManager &, const Bt::AttRequest &request)
{
    // Past the decoding below exactly one of the two is set. Writes to any characteristic other
    // than extras are read as commands.
    std::optional<RemoteCommand> command;
    std::optional<RemoteExtra> extra;
    if (request.characteristic == RemoteLink::extras()) {
        extra = RemoteExtra::fromData(request.value);
        if (!extra)
            return refuseExtra(request);
    } else {
        command = RemoteCommand::fromData(request.value);
        // A command write is never refused: the remote's answer must not depend on its byte.
        if (!command)
            return Bt::AttResult::success;
    }

    // A ping gets no line and no signal, yet it goes through the gate like other commands: from a
    // stranger it raises the question, from a trusted central it counts as use and clears the
    // pairing note.
    const bool ping = command && *command == RemoteCommand::ping;
    // A pointer streams dozens of moves a second: a burst of them is shown once.
    const bool shown = !ping && (!extra || extra->operation() != RemoteExtra::pointer || pointerBurstStarts());
    const QString what = !shown ? QString() : command ? label(*command) : label(*extra);

    // Answered as ever, but the computer belongs to whoever is in front now, who approved no one.
    if (!m_inFront) {
        if (shown)
            append(Diag::timestamp()
                   + QCoreApplication::translate("Broadcaster", "  收到 %1 · 未发出：%2")
                         .arg(what, QCoreApplication::translate("Broadcaster", "会话在后台")));
        return Bt::AttResult::success;
    }

    const CentralId &central = request.central.identifier;
    if (!m_gate.isTrusted(central)) {
        // Asked first: the question's line and this one are one line, and this one says more.
        m_gate.request(request.central);
        if (shown)
            ignored(request.central, what);
        // The same answer as for a trusted central, so the reply doesn't tell the remote whether
        // it has been approved.
        return Bt::AttResult::success;
    }
    m_gate.noteTrustedUse(request.central);
    // A remote reaches us again: a warning about a link that failed is old news.
    setSystemPairingNote({});
    if (!ping)
        carryOut(command, extra, what, shown);
    return Bt::AttResult::success;
}

void Broadcaster::carryOut(const std::optional<RemoteCommand> &command, const std::optional<RemoteExtra> &extra,
                           const QString &what, bool shown)
{
    // Cleared before the signal and read after it: a receiver calls notCarriedOut while the signal
    // is being emitted. This and the timing hold only for direct connections; a queued receiver
    // would run after the line is written.
    m_notCarriedOut.clear();
    const auto t0 = std::chrono::steady_clock::now();
    if (command)
        emit commandReceived(*command);
    else
        emit extraReceived(*extra);
    const auto t1 = std::chrono::steady_clock::now();
    if (!shown)
        return;
    if (!m_notCarriedOut.isEmpty()) {
        append(Diag::timestamp()
               + QCoreApplication::translate("Broadcaster", "  收到 %1 · 未发出：%2").arg(what, m_notCarriedOut));
        return;
    }
    // The time spans all directly connected receivers, to a tenth of a millisecond: 1230 µs reads
    // as 1.2ms.
    append(Diag::timestamp()
           + QCoreApplication::translate("Broadcaster", "  收到 %1 · 注入 %2ms")
                 .arg(what, QString::asprintf("%.1f", std::chrono::duration<double, std::milli>(t1 - t0).count())));
}

Bt::AttResult Broadcaster::refuseExtra(const Bt::AttRequest &request)
{
    const CentralId &central = request.central.identifier;
    // Once per central: a remote that speaks a newer link would otherwise fill the log.
    if (m_refusedExtras.size() < refusalLogLimit && !m_refusedExtras.contains(central)) {
        // Entries are never removed, so a central is logged once in this object's lifetime, and
        // nothing more is logged after refusalLogLimit different ones.
        m_refusedExtras.insert(central);
        m_log.write(QStringLiteral("extras 拒绝  设备 ") + shortLabel(central.text()) + QStringLiteral("  ")
                    + QString::number(request.value.size()) + QStringLiteral(" 字节  ")
                    + QString::fromLatin1(request.value.left(4).toHex(' ')));
    }
    // Decoding has already failed, so a known operation in the first byte points to a wrong
    // length, and an unknown one to a value not allowed. The empty check must come first, as
    // front() needs at least one byte. The cast keeps 0x80 and above from turning negative where
    // char is signed.
    const bool wrongLength = request.value.isEmpty() || RemoteExtra::isOperation(quint8(request.value.front()));
    return wrongLength ? Bt::AttResult::invalidAttributeValueLength : Bt::AttResult::valueNotAllowed;
}

// Each call records the time, so the gap is measured from the previous move and not from the start
// of the burst: a steady stream stays one burst however long it lasts. m_pointerMoved covers the
// first call, when there is no earlier time to compare.
bool Broadcaster::pointerBurstStarts()
{
    const auto now = std::chrono::steady_clock::now();
    const bool starts = !m_pointerMoved || now - m_lastPointerMove >= RemoteExtra::pointerBurstGap;
    m_pointerMoved = true;
    m_lastPointerMove = now;
    return starts;
}

// During a hold only the newest note is kept. With a note shown at 0 s, cleared at 1 s and set to
// another at 2 s, the first stays until 3 s and the last then replaces it; the clearing is never
// seen.
void Broadcaster::setSystemPairingNote(const QString &note)
{
    m_nextSystemPairingNote = note;
    if (!m_noteHold.isActive())
        showSystemPairingNote();
}

// A storm of links coming and going would make the note flicker: after a change it holds still
// for a while, then shows whatever is newest.
void Broadcaster::showSystemPairingNote()
{
    // An unchanged note starts no new hold, so the next real change can show at once.
    if (m_systemPairingNote == m_nextSystemPairingNote)
        return;
    m_systemPairingNote = m_nextSystemPairingNote;
    m_noteHold.start();
    emit systemPairingNoteChanged();
}

void Broadcaster::peripheralManagerCentralSystemPairing(Bt::PeripheralManager &, const Bt::Central &central,
                                                        Bt::SystemPairing event, const QString &service)
{
    const CentralId &id = central.identifier;
    const QString who = shortLabel(id.text());
    const QString device = QStringLiteral("系统配对  设备 ") + who;
    // Pairing makes a device one of the computer's own, and one offering a keyboard service can
    // then type: nothing here may advise it for a device the user has not vouched for. A
    // stranger is only noted in the log, once in a while.
    const bool trusted = m_gate.isTrusted(id);
    if (!trusted && !m_gate.isAsking(id)) {
        if (event == Bt::SystemPairing::asked)
            m_strangerPairingLines.write(id.text(), device + QStringLiteral("  本机蓝牙要求这台未确认的设备配对（")
                                                        + service + QStringLiteral("），不作提示"));
        return;
    }
    switch (event) {
    case Bt::SystemPairing::asked:
        m_deviceLines.write(id.text(), device + QStringLiteral("  本机蓝牙读取它的加密服务 ") + service
                                           + QStringLiteral("，要求双方配对"));
        // A trusted device's owner is told to confirm the pairing. For a device still waiting for
        // approval the note warns what pairing would allow.
        if (trusted)
            setSystemPairingNote(QCoreApplication::translate(
                                     "Broadcaster", "设备 %1 连上后，本机蓝牙服务会读取它的电池等服务；手机若要求加密，"
                                                    "两边都会弹出配对请求：请确认，否则约 30 秒后连接会断开。")
                                     .arg(who));
        else
            setSystemPairingNote(
                QCoreApplication::translate(
                    "Broadcaster",
                    "设备 %1 还在等你允许，本机蓝牙服务却已要求和它配对。配对后它就是这台电脑的已配对设备，"
                    "提供键盘服务的设备从此可以打字：只有认出它是你自己的手机或手表，才确认配对。")
                    .arg(who));
        break;
    case Bt::SystemPairing::notNeeded:
        m_deviceLines.write(id.text(),
                            device + QStringLiteral("  未被要求配对（") + service + QStringLiteral(" 无需加密）"));
        setSystemPairingNote({});
        break;
    case Bt::SystemPairing::completed:
        m_deviceLines.write(id.text(), device + QStringLiteral("  已配对"));
        append(Diag::timestamp() + QCoreApplication::translate("Broadcaster", "  设备 %1 已与本机配对").arg(who));
        setSystemPairingNote({});
        break;
    case Bt::SystemPairing::unanswered:
        m_deviceLines.write(id.text(), device
                                           + QStringLiteral("  连接已断开，配对未完成（可在 main.conf 设 "
                                                            "ReverseServiceDiscovery=false）"));
        setSystemPairingNote(
            QCoreApplication::translate(
                "Broadcaster",
                "设备 %1 的连接已断开：本机蓝牙服务要求的配对没有完成。不想配对，可在 /etc/bluetooth/main.conf 的 "
                "[General] 中设 ReverseServiceDiscovery = false，再重启蓝牙服务。")
                .arg(who));
        break;
    }
}

// Later writes are checked under the new identifier, so the gate has to learn which one it
// replaces.
void Broadcaster::peripheralManagerCentralDidChangeIdentifier(Bt::PeripheralManager &, const Bt::Central &previous,
                                                              const Bt::Central &central)
{
    m_gate.changeIdentifier(previous.identifier, central.identifier);
}
