#pragma once

#include "link/remotelink.h"
#include "peripheral/approvalprompt.h"
#include "peripheral/peripheralmanager.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <deque>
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
        enum Kind { connectedKind, failedKind, bluetoothOffKind, advertisingKind };

        static Status connected(qint64 count) { return Status(connectedKind, count, {}); }
        static Status failed(const QString &message) { return Status(failedKind, 0, message); }
        static Status bluetoothOff() { return Status(bluetoothOffKind, 0, {}); }
        static Status advertising() { return Status(advertisingKind, 0, {}); }

        Kind kind() const { return m_kind; }
        qint64 count() const { return m_count; }
        QString message() const { return m_message; }

        QString text() const;
        bool isConnected() const { return m_kind == connectedKind && m_count >= 1; }

        friend bool operator==(const Status &a, const Status &b)
        {
            return a.m_kind == b.m_kind && a.m_count == b.m_count && a.m_message == b.m_message;
        }

    private:
        Status(Kind kind, qint64 count, const QString &message) : m_kind(kind), m_count(count), m_message(message) {}
        Kind m_kind;
        qint64 m_count;
        QString m_message;
    };

    // What the Broadcaster needs from the outside world.
    struct Environment {
        Bt::PeripheralManagerFactory makeManager;
        std::shared_ptr<ApprovalPrompt> approvalPrompt;
        std::function<QString()> computerName;  // empty: ComputerName::localized
    };

    explicit Broadcaster(Environment environment, QObject *parent = nullptr);
    ~Broadcaster() override;

    // Published state; each change is announced by its signal and by changed().
    const Status &status() const { return m_status; }
    const QStringList &recent() const { return m_recent; }
    const QStringList &trustedCentrals() const { return m_trustedCentrals; }
    const std::optional<QString> &pendingRequest() const { return m_pendingRequest; }

    std::function<void(RemoteCommand)> onCommand;
    // An approved central's write to the extras characteristic; pointer moves come one by one,
    // as fast as the remote writes them, and pacing them is the receiver's business.
    std::function<void(RemoteExtra)> onExtra;

    void approve(const QUuid &identifier);
    void forget(const QString &identifier);

    // Peripheral manager callbacks.
    void peripheralManagerDidUpdateState(Bt::PeripheralManager &manager) override;
    void peripheralManagerDidAddService(Bt::PeripheralManager &manager, const Bt::Service &service,
                                        const std::optional<Bt::Error> &error) override;
    void peripheralManagerCentralDidSubscribe(Bt::PeripheralManager &manager, const Bt::Central &central,
                                              const QUuid &characteristic) override;
    void peripheralManagerCentralDidUnsubscribe(Bt::PeripheralManager &manager, const Bt::Central &central,
                                                const QUuid &characteristic) override;
    void peripheralManagerDidReceiveWriteRequests(Bt::PeripheralManager &manager,
                                                  const QList<Bt::AttRequest> &requests) override;
    void peripheralManagerCentralDidChangeIdentifier(Bt::PeripheralManager &manager, const Bt::Central &previous,
                                                     const Bt::Central &central) override;

    static constexpr int recentLimit = 8;
    // Requests waiting behind the dialog on screen. Any device in radio range can make one per
    // address it invents, so a request that finds the queue full is left for a later contact.
    static constexpr int approvalQueueLimit = 3;
    static const QString approvalMessageText;
    // Pointer moves closer together than this are one burst, shown and logged once.
    static constexpr std::chrono::milliseconds pointerBurstGap{1000};
    // Centrals whose refused extras writes are logged; any device can invent addresses.
    static constexpr int refusalLogLimit = 64;

signals:
    void statusChanged();
    void recentChanged();
    void trustedCentralsChanged();
    void pendingRequestChanged();
    // Any published property changed.
    void changed();

private:
    void setStatus(const Status &status);
    void setTrustedCentrals(const QStringList &list);
    void setPendingRequest(const std::optional<QString> &request);
    void append(const QString &line);
    void publishService();
    void takeExtra(Bt::PeripheralManager &manager, const Bt::AttRequest &request);
    bool pointerBurstStarts();
    // s: the central's identifier string, made once per request by the caller.
    void requestApprovalIfNeeded(const Bt::Central &central, const QString &s);
    void scheduleNextDialog();
    void showNextDialog();
    void runApprovalDialog(const QUuid &identifier, const QString &deviceName);
    void clearPending(const QUuid &identifier);

    Status m_status = Status::advertising();
    QStringList m_recent;
    QStringList m_trustedCentrals;
    std::optional<QString> m_pendingRequest;
    std::unique_ptr<Bt::PeripheralManager> m_manager;
    std::optional<Bt::Characteristic> m_characteristic;
    qint64 m_subscriberCount = 0;
    std::optional<QUuid> m_pendingID;
    QSet<QString> m_asked;
    QSet<QString> m_denied;

    struct ApprovalRequest {
        QUuid identifier;
        QString deviceName;
    };
    std::deque<ApprovalRequest> m_approvalQueue;
    QSet<QString> m_refusedExtras;
    std::chrono::steady_clock::time_point m_lastPointerMove;
    bool m_pointerMoved = false;
    bool m_dialogOpen = false;
    bool m_dialogScheduled = false;

    std::shared_ptr<ApprovalPrompt> m_approvalPrompt;
    std::function<QString()> m_computerName;
};
