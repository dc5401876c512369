#pragma once

#include "peripheral/approvalprompt.h"
#include "peripheral/peripheralmanager.h"
#include "link/remotelink.h"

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
    void respondToRequest(const Bt::AttRequest &request, Bt::AttResult result) override
    {
        calls << QStringLiteral("respond:%1:%2").arg(request.token).arg(int(result));
        if (onRespond)
            onRespond(request);
    }
    void secureCentral(const Bt::Central &central) override
    {
        calls << QStringLiteral("secureCentral:") + centralIdentifierString(central.identifier);
    }
    void forgetCentral(const Bt::Central &central) override
    {
        calls << QStringLiteral("forgetCentral:") + centralIdentifierString(central.identifier);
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
    std::function<void(const Bt::AttRequest &)> onRespond;
};

// Answers approval questions from a script; an empty script answers -1 (closed).
class ScriptedPrompt : public ApprovalPrompt
{
public:
    int ask(const ApprovalQuestion &question) override
    {
        questions << question;
        // How many questions are on screen at once, as a modal loop would stack them.
        ++onScreen;
        mostOnScreen = std::max(mostOnScreen, onScreen);
        if (duringAsk)
            duringAsk(question);
        --onScreen;
        if (answers.empty())
            return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QList<ApprovalQuestion> questions;
    std::deque<int> answers;
    std::function<void(const ApprovalQuestion &)> duringAsk;
    int onScreen = 0;
    int mostOnScreen = 0;
};
