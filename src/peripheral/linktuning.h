#pragma once

#include "diag/diag.h"

#include <QObject>
#include <QString>

#include <optional>

// The low-latency link switch: the connection interval range the adapter asks a central for,
// chosen by the user, set through a privileged helper and put back when the user turns it off.
// Only the adapter's defaults change, so a link that is up keeps its interval; the next
// connection gets the new range.

// An adapter's LE connection interval range in units of 1.25 ms.
struct LinkRange {
    quint16 min = 0;
    quint16 max = 0;
    bool operator==(const LinkRange &) const = default;
    // "7.5–15 ms"
    QString text() const;
};

// The system side: reading needs no privilege; changing goes through a helper that may ask for
// authorisation and reports once, through finished(), per change asked for.
class LinkRangeSystem : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        done,
        notInstalled, // the helper (the package) is missing
        noPkexec,     // pkexec is missing or would not start
        noPolkit,     // pkexec could not reach polkit to ask (polkitd not running)
        denied,       // authorisation refused or dismissed, or not permitted
        noAdapter,    // the adapter is gone
        unsupported,  // the kernel lacks the management command, or Bluetooth
        failed,       // anything else; the detail says what
    };
    Q_ENUM(Outcome)
    using QObject::QObject;
    // Nothing when the adapter cannot be read (gone, or a kernel without the command).
    virtual std::optional<LinkRange> read(const QString &adapter) = 0;
    // named: "fast" or "apple".
    virtual void set(const QString &adapter, const QString &named) = 0;
    // Puts back what the system had before one of ours was set; the system side, not the
    // caller, knows what that was, so nothing the program was told can choose it.
    virtual void restore(const QString &adapter) = 0;

signals:
    void finished(LinkRangeSystem::Outcome outcome, const QString &detail);
};

class LinkTuning : public QObject
{
    Q_OBJECT
public:
    enum class Choice { off, fast, apple };
    enum class State {
        off,
        waiting, // chosen, but no adapter is in use yet
        applying,
        on,
        failed, // problem() says what; nothing was left half-set
    };

    LinkTuning(LinkRangeSystem &system, Diag::Log &log, QObject *parent = nullptr);

    // What the settings kept: called once at start, before any adapter.
    void restore(Choice choice, std::optional<LinkRange> saved);
    // The user's choice.
    void choose(Choice choice);
    // The adapter in use became ready ("hci0"), at start or when bluetoothd or the adapter came
    // back: the range is read again and the choice applied again where it is lost.
    void adapterReady(const QString &adapter);

    Choice choice() const { return m_choice; }
    State state() const { return m_state; }
    QString problem() const { return m_problem; }
    // The adapter's range as last read.
    std::optional<LinkRange> current() const { return m_current; }
    // What was there before the switch was turned on: what the system puts back, and a sign
    // that a range of ours is there to undo.
    std::optional<LinkRange> saved() const { return m_saved; }

    static LinkRange rangeOf(Choice choice);
    static QString nameOf(Choice choice); // "off", "fast", "apple": the settings' words
    static Choice choiceNamed(const QString &name);

signals:
    void changed();
    // The choice or the saved range changed: worth keeping in the settings.
    void choiceChanged();

private:
    void apply();
    void finished(LinkRangeSystem::Outcome outcome, const QString &detail);
    void setState(State state, const QString &problem = {});
    QString outcomeText(LinkRangeSystem::Outcome outcome, const QString &detail) const;

    LinkRangeSystem &m_system;
    Diag::Log &m_log;
    Choice m_choice = Choice::off;
    // What the running request was for, and what the user chose meanwhile.
    std::optional<Choice> m_inFlight;
    // What the adapter has, as far as the last change or read tells.
    Choice m_effective = Choice::off;
    State m_state = State::off;
    QString m_problem;
    QString m_adapter;
    std::optional<LinkRange> m_current;
    std::optional<LinkRange> m_saved;
    // A failure the user's own click met puts the switch back where the adapter is; one on the
    // way back of an adapter leaves the choice, to be tried when it comes back again.
    bool m_userAsked = false;
};
