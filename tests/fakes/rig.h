#pragma once

#include "fakes/fakeperipheral.h"
#include "fakes/recordinglog.h"
#include "peripheral/broadcaster.h"
#include "peripheral/remotelabels.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <memory>

// A Broadcaster wired to a recording peripheral manager, a scripted approval prompt and a
// recording log; the trusted list in memory unless the rig is given a store.
struct Rig {
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<TrustStore> store;
    RecordingLog log;
    FakePeripheralManager *manager = nullptr;
    Broadcaster::Environment env;
    std::unique_ptr<Broadcaster> broadcaster;
    QList<RemoteCommand> executed;
    QList<RemoteExtra> extras;

    // No pauses by default: the rules about when a question may show have tests of their own.
    explicit Rig(const QString &computerName = QStringLiteral("Office Desk 2"), ApprovalGate::Timing timing = {0, 0},
                 std::shared_ptr<TrustStore> trustStore = {})
        : store(trustStore ? std::move(trustStore) : std::make_shared<MemoryTrustStore>())
    {
        env.approvalTiming = timing;
        env.trustStore = store;
        env.makeManager = [this](Bt::PeripheralManagerDelegate &delegate) {
            auto m = std::make_unique<FakePeripheralManager>(delegate);
            manager = m.get();
            return m;
        };
        env.approvalPrompt = prompt;
        env.computerName = [computerName] { return computerName; };
        broadcaster = std::make_unique<Broadcaster>(std::move(env), log);
        QObject::connect(broadcaster.get(), &Broadcaster::commandReceived, broadcaster.get(), [this](RemoteCommand c) {
            executed << c;
            manager->calls << QStringLiteral("command:%1").arg(c.rawValue());
        });
        QObject::connect(broadcaster.get(), &Broadcaster::extraReceived, broadcaster.get(), [this](RemoteExtra e) {
            extras << e;
            manager->calls << QStringLiteral("extra:%1").arg(int(e.operation()));
        });
    }
    // The same with the trusted list in this store.
    explicit Rig(std::shared_ptr<TrustStore> trustStore)
        : Rig(QStringLiteral("Office Desk 2"), {0, 0}, std::move(trustStore))
    {}

    // A write to the command characteristic, and the answer the remote gets.
    Bt::AttResult write(const QUuid &central, const QByteArray &value)
    {
        return broadcaster->peripheralManagerDidReceiveWrite(*manager, Bt::AttRequest{value, Bt::Central{central}});
    }

    Bt::AttResult writeExtra(const QUuid &central, const QByteArray &value)
    {
        return broadcaster->peripheralManagerDidReceiveWrite(
            *manager, Bt::AttRequest{value, Bt::Central{central}, RemoteLink::extras()});
    }

    // Lets queued work (the question, its answer, the next question) run.
    static void settle()
    {
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
    }

    Broadcaster &operator*() { return *broadcaster; }
    Broadcaster *operator->() { return broadcaster.get(); }
};

// A recent line without its 12-character time stamp, checked to be one.
inline QString body(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d"));
    if (!stamp.match(line).hasMatch())
        return QStringLiteral("<no time stamp: %1>").arg(line);
    return line.mid(12);
}

inline QStringList bodies(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines)
        out << body(l);
    return out;
}

inline const QUuid centralA{QStringLiteral("{a1b2c3d4-0000-4000-8000-0000000000aa}")};
inline const QUuid centralB{QStringLiteral("{9f3a0000-0000-4000-8000-0000000000bb}")};
inline QString idA()
{
    return centralIdentifierString(centralA);
}
inline QString idB()
{
    return centralIdentifierString(centralB);
}
