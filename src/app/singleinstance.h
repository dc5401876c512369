#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

// One program per user session. The first start holds a lock in the user's runtime folder and
// listens next to it; a later start asks that one to show itself and steps aside. A lock left
// by a crashed start names a process that is gone, and the next start takes it over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        first,      // this process is the one: go on
        handedOver, // another one runs and has been told to show itself: exit 0
        failed,     // another one holds the lock but does not answer: exit 1
    };

    // folder: where the lock and the socket live (the user's runtime folder).
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();

signals:
    // A later start asked the running program to show itself.
    void activated();

private:
    bool askRunning();
    void serve();

    QString m_socket;
    QLockFile m_lock;
    QLocalServer m_server;
};
