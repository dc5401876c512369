#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// One program per user session. The first start holds a lock in the user's private runtime
// folder and listens on a socket next to it; a later start asks that one to show itself and
// steps aside. The lock is the kernel's, held on an open file for as long as the process lives:
// whatever a crash or anyone else leaves in the file, or in the lock's place, never makes the
// program look as if it were running. Only a process that holds the lock and answers on the
// socket is.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim {
        first,      // this process is the one: go on
        handedOver, // another one runs and has been told to show itself: exit 0
        failed,     // another one holds the lock but does not answer: exit 1
    };

    // What the socket takes, from the user's own processes only: so many at a time (the
    // oldest goes for a newer one), each for so long, with a request line of at most so many
    // bytes. A real start needs one connection for a few milliseconds.
    static constexpr int clientLimit = 8;
    static constexpr int idleLimitMs = 1000;
    static constexpr int lineLimit = 64;
    // How long a start waits for the running program's answer before it gives up.
    static constexpr int answerTimeoutMs = 1000;

    // folder: where the lock and the socket live, a private folder (Diag::runtimeFolder());
    // empty: nowhere, and every start runs unguarded.
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();

signals:
    // A later start asked the running program to show itself.
    void activated();

private:
    class Listener;
    enum class Lock { taken, held, unusable };
    Lock takeLock(QString *problem);
    void announce();

    QString m_folder;
    int m_lockFd = -1;
    std::unique_ptr<Listener> m_listener;
    std::atomic<bool> m_announcing = false;
};
