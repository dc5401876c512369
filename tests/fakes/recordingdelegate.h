#pragma once

#include "peripheral/peripheralmanager.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A delegate that publishes one service and advertisement whenever its manager is powered on,
// answers every write with `answer`, and keeps what it heard: the back end seen without the
// Broadcaster's judgement in between.
class RecordingDelegate : public Bt::PeripheralManagerDelegate
{
public:
    RecordingDelegate(Bt::Service service, Bt::AdvertisementData advertisement)
        : service(std::move(service)), advertisement(std::move(advertisement))
    {}

    // How an outcome is kept: empty for success, else the error's text.
    static QString outcome(const std::optional<Bt::Error> &error)
    {
        return error ? QStringLiteral("error: ") + error->localizedDescription : QString();
    }

    void peripheralManagerDidUpdateState(Bt::PeripheralManager &manager) override
    {
        states << manager.state();
        if (manager.state() == Bt::statePoweredOn && publish) {
            manager.removeAllServices();
            manager.addService(service);
        }
    }
    void peripheralManagerDidAddService(Bt::PeripheralManager &manager, const Bt::Service &,
                                        const std::optional<Bt::Error> &error) override
    {
        services << outcome(error);
        if (!error && advertise)
            manager.startAdvertising(advertisement);
    }
    void peripheralManagerDidStartAdvertising(Bt::PeripheralManager &, const std::optional<Bt::Error> &error) override
    {
        advertising << outcome(error);
    }
    void peripheralManagerCentralDidConnect(Bt::PeripheralManager &, const Bt::Central &central) override
    {
        links << QStringLiteral("up ") + central.identifier.text();
    }
    void peripheralManagerCentralDidDisconnect(Bt::PeripheralManager &, const Bt::Central &central) override
    {
        links << QStringLiteral("down ") + central.identifier.text();
    }
    Bt::AttResult peripheralManagerDidReceiveWrite(Bt::PeripheralManager &, const Bt::AttRequest &request) override
    {
        writes << request;
        return answer;
    }
    void peripheralManagerCentralDidChangeIdentifier(Bt::PeripheralManager &, const Bt::Central &,
                                                     const Bt::Central &) override
    {}
    void peripheralManagerCentralSystemPairing(Bt::PeripheralManager &, const Bt::Central &central,
                                               Bt::SystemPairing event, const QString &service) override
    {
        systemPairings << SystemPairingEvent{central.identifier, event, service};
    }

    struct SystemPairingEvent {
        CentralId central;
        Bt::SystemPairing event;
        QString service;
    };

    Bt::Service service;
    Bt::AdvertisementData advertisement;
    bool publish = true;   // on power-on
    bool advertise = true; // once the service is held
    Bt::AttResult answer = Bt::AttResult::success;

    QList<int> states;          // state() at each report
    QList<QString> services;    // addService outcomes, as outcome() gives them
    QList<QString> advertising; // startAdvertising outcomes, likewise
    QList<Bt::AttRequest> writes;
    QStringList links; // "up ID" and "down ID", in order
    QList<SystemPairingEvent> systemPairings;
};
