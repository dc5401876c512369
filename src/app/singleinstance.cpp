#include "app/singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {

constexpr QByteArrayView showRequest = "show\n";
constexpr QByteArrayView showAnswer = "shown\n";
// A first start between taking the lock and listening is a matter of milliseconds; a first
// start that has not answered in this time is stuck.
constexpr int answerTimeoutMs = 5000;

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent),
      m_socket(QDir(folder).filePath(QStringLiteral("flipmote.socket"))),
      m_lock(QDir(folder).filePath(QStringLiteral("flipmote.lock")))
{
    // Only a dead owner makes the lock stale, never its age: the program runs for days.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    if (m_lock.isLocked())
        m_lock.unlock();
}

SingleInstance::Claim SingleInstance::claim()
{
    QDir().mkpath(QFileInfo(m_socket).absolutePath());
    const QDeadlineTimer deadline(answerTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_lock.tryLock(0)) {
            // Whatever socket is left belongs to a start that has died.
            QLocalServer::removeServer(m_socket);
            serve();
            return Claim::first;
        }
        if (m_lock.error() != QLockFile::LockFailedError)
            return Claim::first; // no lock possible at all (read-only folder): run unguarded
        if (askRunning())
            return Claim::handedOver;
        QThread::msleep(100);
    }
    return Claim::failed;
}

bool SingleInstance::askRunning()
{
    QLocalSocket socket;
    socket.connectToServer(m_socket);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(showRequest.data(), showRequest.size());
    if (!socket.waitForBytesWritten(1000))
        return false;
    while (socket.bytesAvailable() < showAnswer.size())
        if (!socket.waitForReadyRead(2000))
            return false;
    return socket.readAll().startsWith(showAnswer.toByteArray());
}

void SingleInstance::serve()
{
    if (!m_server.listen(m_socket))
        return;
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine())
                    return;
                // One short line from our own user (the socket is the user's only); anything
                // else is dropped without a word.
                const QByteArray line = client->readLine(64);
                if (line == showRequest.toByteArray()) {
                    client->write(showAnswer.data(), showAnswer.size());
                    client->flush();
                    emit activated();
                }
                client->disconnectFromServer();
            });
        }
    });
}
