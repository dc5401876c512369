#pragma once

#include "peripheral/approvalprompt.h"
#include "peripheral/peripheralmanager.h"
#include "peripheral/truststore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

namespace Diag {
class Log;
}

// Decides which centrals may control the computer: the trusted list and its store, the
// centrals asked and refused this run, the short queue of requests and the one question on
// screen. Anyone in radio range can make requests, so everything here is bounded, and a
// question never pops up over a talk in progress. Main thread only.
class ApprovalGate : public QObject
{
    Q_OBJECT

public:
    struct Timing {
        // A trusted remote that wrote this recently means a talk is on: new requests wait in
        // the panel instead of opening a window over the slides.
        int talkQuietMs = 60000;
        // After a refusal the next stranger waits this long, so a stream of them cannot nag.
        int refusalPauseMs = 3000;
    };

    // Requests waiting behind the question on screen. A request that finds the queue full is
    // not recorded as asked, so that central is asked at a later contact.
    static constexpr int queueLimit = 3;

    // The log is not owned and outlives the gate.
    ApprovalGate(std::shared_ptr<TrustStore> store, std::shared_ptr<ApprovalPrompt> prompt, Timing timing,
                 Diag::Log &log, QObject *parent = nullptr);
    ~ApprovalGate() override;

    const QList<CentralId> &trustedCentrals() const { return m_trusted; }
    bool isTrusted(const CentralId &identifier) const { return m_trustedSet.contains(identifier); }
    // A request waiting for an answer, with the central as the screen names it (describe).
    struct Waiting {
        CentralId identifier;
        QString name;
        friend bool operator==(const Waiting &, const Waiting &) = default;
    };
    // Every request waiting for an answer, in the order they came: the one the question shows,
    // or will show next, first. At most one on screen and queueLimit behind it.
    const QList<Waiting> &waiting() const { return m_waiting; }
    // The first waiting request: its short label, its identifier and its name on screen.
    const std::optional<QString> &pendingRequest() const { return m_pendingRequest; }
    const std::optional<CentralId> &pendingIdentifier() const { return m_pendingID; }
    const QString &pendingName() const { return m_pendingName; }
    // How a central is shown: its name and short label when its name is known, else the label.
    QString displayName(const CentralId &identifier) const;
    // The same for a central that names itself (a writer not yet trusted).
    QString describe(const CentralId &identifier, const QString &name) const;
    // A question about this central is on screen or waits to be.
    bool isAsking(const CentralId &identifier) const;
    // Requests wait and no question may show yet (a talk is on, or a refusal was just given).
    bool isHolding() const { return !m_onScreen && !m_queue.empty() && m_wake.isActive(); }

    // A trusted central wrote: remember what it is called and that it is giving a talk.
    void noteTrustedUse(const Bt::Central &central);
    // First contact of a central that is not trusted: queue one question per central and run.
    void request(const Bt::Central &central);
    // By value: a caller may pass pendingIdentifier(), which answering changes.
    void approve(CentralId identifier);
    void deny(CentralId identifier);
    void forget(CentralId identifier);
    void changeIdentifier(const CentralId &from, const CentralId &to);
    // The program is ending: no question is shown or answered any more.
    void close();

    QString questionMessage() const;

signals:
    // The question went up or came down, or requests began to wait for a quieter moment.
    void questionChanged();
    void trustedCentralsChanged();
    void pendingRequestChanged();
    // A line for the recent list, time stamp included. stranger: the unapproved central the
    // line is about (asked, refused), so the list can fold its lines; empty for anything else.
    void activity(const QString &line, const CentralId &stranger = {});
    // The user trusts this central now, or no longer: keep or drop whatever makes it recognised.
    void secureCentral(const CentralId &identifier);
    void releaseCentral(const CentralId &identifier);

private:
    struct Request {
        CentralId identifier;
        QString name;
        Bt::AddressKind address = Bt::AddressKind::unknown;
    };

    void setTrusted(const QList<CentralId> &list);
    // Brings waiting() and the first request up to date with the screen and the queue.
    void refreshWaiting();
    void scheduleNext();
    // Until when a question would interrupt: a talk going on, or a refusal just given.
    qint64 holdUntil() const;
    void showNext();
    void answered(int button);
    // Takes every request of this central out of the queue and off the screen.
    void drop(const CentralId &identifier);
    ApprovalQuestion question(const Request &request) const;
    void line(const QString &text, const CentralId &stranger = {});

    std::shared_ptr<TrustStore> m_store;
    std::shared_ptr<ApprovalPrompt> m_prompt;
    Timing m_timing;
    Diag::Log &m_log;

    QList<CentralId> m_trusted;
    QSet<CentralId> m_trustedSet;
    QSet<CentralId> m_asked;
    QSet<CentralId> m_denied;
    // Names of trusted centrals as they last wrote, kept with the list between runs (display
    // text only); bounded by the trusted list.
    QHash<CentralId, QString> m_names;
    QList<Waiting> m_waiting;
    std::optional<CentralId> m_pendingID;
    std::optional<QString> m_pendingRequest;
    QString m_pendingName;

    std::deque<Request> m_queue;
    std::optional<Request> m_onScreen;
    bool m_scheduled = false;
    bool m_closed = false;
    QTimer m_wake;
    QElapsedTimer m_clock;
    // When each trusted central last wrote; bounded by the trusted list, and a central forgotten
    // takes its talk with it.
    QHash<CentralId, qint64> m_lastUse;
    qint64 m_pauseUntil = 0;
};
