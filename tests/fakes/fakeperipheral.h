#pragma once

#include "link/remotelink.h"
#include "peripheral/approvalprompt.h"
#include "peripheral/peripheralmanager.h"
#include "peripheral/truststore.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <deque>
#include <functional>

// Records every call the Broadcaster makes on its peripheral manager, in one ordered log.
class FakePeripheralManager : public Bt::PeripheralManager
{
public:
    explicit FakePeripheralManager(Bt::PeripheralManagerDelegate &delegate) : delegate(delegate) {}

    int state() const override { return currentState; }
    void removeAllServices() override { calls << QStringLiteral("removeAllServices"); }
    void addService(const Bt::Service &service) override
    {
        calls << QStringLiteral("addService");
        services << service;
    }
    void startAdvertising(const Bt::AdvertisementData &data) override
    {
        calls << QStringLiteral("startAdvertising");
        advertisements << data;
    }
    void stopAdvertising() override { calls << QStringLiteral("stopAdvertising"); }
    void secureCentral(const Bt::Central &central) override
    {
        calls << QStringLiteral("secureCentral:") + central.identifier.text();
    }
    void forgetCentral(const Bt::Central &central) override
    {
        calls << QStringLiteral("forgetCentral:") + central.identifier.text();
    }

    // Drives the delegate the way a Bluetooth stack would.
    void reportState(int state)
    {
        currentState = state;
        delegate.peripheralManagerDidUpdateState(*this);
    }

    Bt::PeripheralManagerDelegate &delegate;
    int currentState = Bt::stateUnknown;
    QStringList calls;
    QList<Bt::Service> services;
    QList<Bt::AdvertisementData> advertisements;
};

// Answers approval questions from a script, a moment later as a person would; an empty script
// answers -1 (closed). With hold set, questions stay open until answer() or withdraw().
class ScriptedPrompt : public ApprovalPrompt
{
public:
    void ask(const ApprovalQuestion &question) override
    {
        questions << question;
        ++onScreen;
        mostOnScreen = std::max(mostOnScreen, onScreen);
        if (duringAsk)
            duringAsk(question);
        if (hold)
            return;
        int button = -1;
        if (!answers.empty()) {
            button = answers.front();
            answers.pop_front();
        }
        QMetaObject::invokeMethod(
            this, [this, button] { answer(button); }, Qt::QueuedConnection);
    }
    void withdraw() override
    {
        if (onScreen > 0)
            --onScreen;
        ++withdrawn;
    }
    // The person answers the question on screen, if one is.
    void answer(int button)
    {
        if (onScreen == 0)
            return;
        --onScreen;
        emit answered(button);
    }

    QList<ApprovalQuestion> questions;
    std::deque<int> answers;
    std::function<void(const ApprovalQuestion &)> duringAsk;
    bool hold = false;
    int onScreen = 0;
    int mostOnScreen = 0;
    int withdrawn = 0;
};

// The trusted list in memory: what was saved, and how often.
class MemoryTrustStore : public TrustStore
{
public:
    QList<CentralId> load(Names *names = nullptr) override
    {
        if (names)
            *names = storedNames;
        return stored;
    }
    void save(const QList<CentralId> &list, const Names &names = {}) override
    {
        stored = list;
        storedNames = names;
        ++saves;
    }
    void flush() override {}

    QList<CentralId> stored;
    Names storedNames;
    int saves = 0;
};

// A trusted list as the settings file spells it, to compare with the texts a test expects.
inline QStringList texts(const QList<CentralId> &list)
{
    QStringList out;
    for (const CentralId &id : list)
        out << id.text();
    return out;
}

// Entries as the settings store reads them back.
inline QList<CentralId> fromTexts(const QStringList &texts)
{
    QList<CentralId> out;
    for (const QString &text : texts)
        out << CentralId::fromText(text);
    return out;
}
