#pragma once

#include "diag/linebudget.h"
#include "link/remotelink.h"
#include "peripheral/approvalgate.h"
#include "peripheral/approvalprompt.h"
#include "peripheral/peripheralmanager.h"
#include "peripheral/recentlines.h"
#include "peripheral/truststore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The one object that plays the peripheral role: it publishes the service, takes the remote's
// writes, gates them on the user's approval and keeps the state the tray icon and panel show.
// Lives on the main thread only.
class Broadcaster : public QObject, public Bt::PeripheralManagerDelegate
{
    Q_OBJECT

public:
    class Status
    {
    public:
        // starting: nothing heard from the Bluetooth stack yet, or the service is on its way
        // but not yet advertised. Only advertising and connected mean remotes can reach us.
        // background: another session is in front of the seat, and we serve it nothing.
        enum Kind { connectedKind, failedKind, bluetoothOffKind, advertisingKind, startingKind, backgroundKind };

        // count: the remotes connected, at least one; with none the status is advertising.
        static Status connected(qint64 count) { return Status(connectedKind, count, {}, {}); }
        static Status failed(const QString &message, const QString &hint = {})
        {
            return Status(failedKind, 0, message, hint);
        }
        static Status bluetoothOff() { return Status(bluetoothOffKind, 0, {}, {}); }
        static Status advertising() { return Status(advertisingKind, 0, {}, {}); }
        static Status starting() { return Status(startingKind, 0, {}, {}); }
        static Status background() { return Status(backgroundKind, 0, {}, {}); }

        Kind kind() const { return m_kind; }
        qint64 count() const { return m_count; }
        QString message() const { return m_message; }

        QString text() const;
        // What the user can do about a state in which remotes cannot reach us; empty otherwise.
        QString hint() const;
        bool isConnected() const { return m_kind == connectedKind; }
        // Remotes can find us (or have): the advertisement is registered.
        bool isReady() const { return m_kind == connectedKind || m_kind == advertisingKind; }

        friend bool operator==(const Status &a, const Status &b)
        {
            return a.m_kind == b.m_kind && a.m_count == b.m_count && a.m_message == b.m_message && a.m_hint == b.m_hint;
        }

    private:
        Status(Kind kind, qint64 count, const QString &message, const QString &hint)
            : m_kind(kind), m_count(count), m_message(message), m_hint(hint)
        {}
        Kind m_kind;
        qint64 m_count;
        QString m_message;
        QString m_hint;
    };

    // What the Broadcaster needs from the outside world.
    struct Environment {
        Bt::PeripheralManagerFactory makeManager;
        std::shared_ptr<ApprovalPrompt> approvalPrompt;
        std::function<QString()> computerName;  // empty: ComputerName::localized
        std::shared_ptr<TrustStore> trustStore; // empty: nothing is kept between runs
        ApprovalGate::Timing approvalTiming = {};
    };

    // The log is not owned and outlives the Broadcaster.
    Broadcaster(Environment environment, Diag::Log &log, QObject *parent = nullptr);
    ~Broadcaster() override;

    // Published state; each change is announced by its signal and by changed().
    const Status &status() const { return m_status; }
    // The adapter we serve from ("hci0"), once the back end has one.
    QString adapterName() const { return m_manager ? m_manager->adapterName() : QString(); }
    const QStringList &recent() const { return m_recent.lines(); }
    // What the computer's own Bluetooth service is doing to a phone's link by pairing with it,
    // and what to do about it; empty when nothing is. Only about a central the user approved or
    // is being asked about: pairing a stranger would let it type, so nothing advises it. It
    // changes at most once every noteHoldMs, showing the newest when the hold ends.
    const QString &systemPairingNote() const { return m_systemPairingNote; }
    const QList<CentralId> &trustedCentrals() const { return m_gate.trustedCentrals(); }
    const std::optional<QString> &pendingRequest() const { return m_gate.pendingRequest(); }
    // Who may control the computer, and the question about who else may.
    ApprovalGate &approvals() { return m_gate; }
    const ApprovalGate &approvals() const { return m_gate; }

    // Called by a receiver of commandReceived or extraReceived before it returns: what was
    // asked was not carried out, for this reason (in the user's words), and the recent line
    // says so instead of how long it took.
    void notCarriedOut(const QString &reason) { m_notCarriedOut = reason; }

    void approve(const CentralId &identifier) { m_gate.approve(identifier); }
    void deny(const CentralId &identifier) { m_gate.deny(identifier); }
    void forget(const CentralId &identifier) { m_gate.forget(identifier); }

    // Whether our login session is the one in front of the seat. Out of it, remotes can neither
    // find us nor reach the computer: the service and advertisement are withdrawn at once and
    // writes carry nothing out. Back in front, writes count at once and the service returns once
    // the session has stayed there for returnSettle, so a session that flaps is published once.
    void setInFront(bool inFront);
    bool inFront() const { return m_inFront; }

    // Peripheral manager callbacks.
    void peripheralManagerDidUpdateState(Bt::PeripheralManager &manager) override;
    void peripheralManagerDidAddService(Bt::PeripheralManager &manager, const Bt::Service &service,
                                        const std::optional<Bt::Error> &error) override;
    void peripheralManagerDidStartAdvertising(Bt::PeripheralManager &manager,
                                              const std::optional<Bt::Error> &error) override;
    void peripheralManagerCentralDidConnect(Bt::PeripheralManager &manager, const Bt::Central &central) override;
    void peripheralManagerCentralDidDisconnect(Bt::PeripheralManager &manager, const Bt::Central &central) override;
    Bt::AttResult peripheralManagerDidReceiveWrite(Bt::PeripheralManager &manager,
                                                   const Bt::AttRequest &request) override;
    void peripheralManagerCentralDidChangeIdentifier(Bt::PeripheralManager &manager, const Bt::Central &previous,
                                                     const Bt::Central &central) override;
    void peripheralManagerCentralSystemPairing(Bt::PeripheralManager &manager, const Bt::Central &central,
                                               Bt::SystemPairing event, const QString &service) override;

    static constexpr int recentLimit = RecentLines::limit;
    static constexpr int noteHoldMs = 3000;
    // What centrals in range may add to the log about their own links. A stranger's pairing is
    // told once an hour at most.
    static constexpr Diag::LineBudget::Limits deviceLineLimits{6, 60, std::chrono::minutes(1), 256};
    static constexpr Diag::LineBudget::Limits strangerPairingLimits{1, 60, std::chrono::hours(1), 1024};
    static constexpr int approvalQueueLimit = ApprovalGate::queueLimit;
    // Centrals whose refused extras writes are logged; any device can invent addresses.
    static constexpr int refusalLogLimit = 64;
    static constexpr std::chrono::milliseconds returnSettle{500};

signals:
    void statusChanged();
    void recentChanged();
    void trustedCentralsChanged();
    void pendingRequestChanged();
    void systemPairingNoteChanged();
    // An approved central's command, to be carried out before the signal returns: the recent
    // line that follows says how long that took.
    void commandReceived(RemoteCommand command);
    // An approved central's write to the extras characteristic, carried out the same way;
    // pointer moves come one by one, as fast as the remote writes them, and pacing them is the
    // receiver's business.
    void extraReceived(RemoteExtra extra);

private:
    void setStatus(const Status &status);
    void setSystemPairingNote(const QString &note);
    void showSystemPairingNote();
    void append(const QString &line);
    void ignored(const Bt::Central &central, const QString &what);
    void announceRecent();
    void publishService();
    Bt::AttResult refuseExtra(const Bt::AttRequest &request);
    // Emits the signal for what was written and says in the recent list how it went.
    void carryOut(const std::optional<RemoteCommand> &command, const std::optional<RemoteExtra> &extra,
                  const QString &what, bool shown);
    void setConnectedCount(qint64 count);
    bool pointerBurstStarts();
    void withdraw();
    void comeBack();

    Status m_status = Status::starting();
    RecentLines m_recent;
    QString m_systemPairingNote;
    QString m_nextSystemPairingNote;
    QTimer m_noteHold;
    std::unique_ptr<Bt::PeripheralManager> m_manager;
    // Centrals connected by the back end's word, each with how many of its links are up;
    // bounded by the links the back end holds.
    QHash<CentralId, int> m_links;
    qint64 m_linkCount = 0;
    QString m_notCarriedOut;
    QSet<CentralId> m_refusedExtras;
    std::chrono::steady_clock::time_point m_lastPointerMove;
    bool m_pointerMoved = false;
    std::function<QString()> m_computerName;
    Diag::Log &m_log;
    Diag::LineBudget m_deviceLines;
    Diag::LineBudget m_strangerPairingLines;
    ApprovalGate m_gate;
    bool m_inFront = true;
    // The service and advertisement are withdrawn for the session's sake, until comeBack.
    bool m_withdrawn = false;
    QTimer m_return;
};
