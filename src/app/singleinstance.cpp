#include "app/singleinstance.h"

#include "diag/filekind.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "flipmote.instance")

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char showRequest[] = "show\n";
constexpr char showAnswer[] = "shown\n";
constexpr size_t requestLength = sizeof showRequest - 1;
constexpr size_t answerLength = sizeof showAnswer - 1;

bool socketAddress(const QByteArray &path, sockaddr_un *address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Something the program cannot use sits where its lock or socket belongs, in its own private
// folder: a link, FIFO, device node, socket or unopenable file goes (what a link or node stands
// for stays untouched), a folder is moved aside with whatever it holds. Done under a lock on
// the folder, and only if the entry is still the one seen, so two starts at once never remove
// the file the other has just made. Returns what was done, empty when nothing could be.
QString clearPlace(const QString &folder, const QByteArray &path, const struct stat &seen)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return {};
    const auto closeDir = qScopeGuard([dir] { ::close(dir); });
    const QDeadlineTimer deadline(500);
    while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || deadline.hasExpired())
            return {};
        QThread::msleep(5);
    }
    struct stat now;
    if (::lstat(path.constData(), &now) != 0 || !sameEntry(now, seen))
        return QStringLiteral("changed meanwhile");
    const QString what = S_ISLNK(seen.st_mode)   ? QStringLiteral("a link is in its place")
                         : S_ISREG(seen.st_mode) ? QStringLiteral("a file that cannot be opened is in its place")
                                                 : Diag::notRegularFile(seen.st_mode);
    if (S_ISDIR(seen.st_mode)) {
        const QByteArray aside = path + ".moved-" + QByteArray::number(::getpid());
        if (::rename(path.constData(), aside.constData()) != 0)
            return {};
        return what + QStringLiteral("; moved it to ") + QFile::decodeName(aside);
    }
    if (::unlink(path.constData()) != 0)
        return {};
    return what + QStringLiteral("; removed it");
}

// Asks the program listening at path to show itself; true when it says it does.
bool askRunning(const QByteArray &path, const QDeadlineTimer &deadline)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // A listener whose queue is full refuses at once rather than keep us waiting.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return false;
    if (::send(fd, showRequest, requestLength, MSG_NOSIGNAL) != ssize_t(requestLength))
        return false;
    char answer[answerLength];
    size_t used = 0;
    while (used < answerLength) {
        pollfd ready{fd, POLLIN, 0};
        const int count = ::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime())));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        const ssize_t got = ::recv(fd, answer + used, answerLength - used, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        used += size_t(got);
    }
    return std::memcmp(answer, showAnswer, answerLength) == 0;
}

} // namespace

// The socket's own thread: whatever the main thread is busy with, a later start has its answer
// within milliseconds, and whatever clients do to the socket, the main thread never waits on it.
class SingleInstance::Listener
{
public:
    Listener(QString folder, QByteArray path, std::function<void()> onShow)
        : m_folder(std::move(folder)), m_path(std::move(path)), m_onShow(std::move(onShow))
    {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            m_wake[0] = m_wake[1] = -1;
        // Listening before claim() returns: a start right after this one finds it.
        open();
        m_thread = std::thread(&Listener::run, this);
    }

    ~Listener()
    {
        m_stop = true;
        if (m_wake[1] >= 0) {
            const char stop = 0;
            [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        }
        m_thread.join();
        if (m_listen >= 0 && ours())
            ::unlink(m_path.constData());
        closeListen();
        for (const int fd : m_wake)
            if (fd >= 0)
                ::close(fd);
    }

private:
    struct Client {
        int fd = -1;
        Clock::time_point since;
        size_t used = 0;
        char line[lineLimit];
    };

    bool open()
    {
        sockaddr_un address;
        if (!socketAddress(m_path, &address)) {
            if (!m_toldTooLong)
                qCWarning(lcInstance, "cannot listen on %s: the path is too long for a socket", m_path.constData());
            m_toldTooLong = true;
            return false;
        }
        // Only the lock's holder listens: whatever is left at the path is a dead start's.
        struct stat status;
        if (::lstat(m_path.constData(), &status) == 0) {
            if (S_ISDIR(status.st_mode))
                clearPlace(m_folder, m_path, status);
            else
                ::unlink(m_path.constData());
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(fd, clientLimit) != 0 || ::lstat(m_path.constData(), &status) != 0) {
            ::close(fd);
            return false;
        }
        ::chmod(m_path.constData(), 0600);
        m_device = status.st_dev;
        m_inode = status.st_ino;
        m_listen = fd;
        return true;
    }

    // The socket file is still the one this listener made: nobody removed or replaced it.
    bool ours() const
    {
        struct stat status;
        return ::lstat(m_path.constData(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == m_device
               && status.st_ino == m_inode;
    }

    void closeListen()
    {
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    void run()
    {
        std::deque<Client> clients; // the oldest first
        auto lookAt = Clock::now() + 1s;
        auto listenAgainAt = Clock::now();
        auto acceptAgainAt = Clock::now();
        std::vector<pollfd> fds;
        while (!m_stop) {
            auto now = Clock::now();
            // Never closed for good: a listener lost to an error, or a socket file removed or
            // replaced behind its back, is made again within a second.
            if (now >= lookAt) {
                lookAt = now + 1s;
                if (m_listen >= 0 && !ours())
                    closeListen();
            }
            if (m_listen < 0 && now >= listenAgainAt && !open())
                listenAgainAt = now + 1s;
            while (!clients.empty() && now - clients.front().since >= std::chrono::milliseconds(idleLimitMs)) {
                ::close(clients.front().fd);
                clients.pop_front();
            }

            const bool accepting = m_listen >= 0 && now >= acceptAgainAt;
            fds.clear();
            fds.push_back({m_wake[0], POLLIN, 0});
            fds.push_back({accepting ? m_listen : -1, POLLIN, 0});
            for (const Client &client : clients)
                fds.push_back({client.fd, POLLIN, 0});
            auto wakeAt = lookAt;
            if (!clients.empty())
                wakeAt = std::min(wakeAt, clients.front().since + std::chrono::milliseconds(idleLimitMs));
            if (m_listen < 0)
                wakeAt = std::min(wakeAt, listenAgainAt);
            else if (!accepting)
                wakeAt = std::min(wakeAt, acceptAgainAt);
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
            if (::poll(fds.data(), fds.size(), int(std::clamp<qint64>(wait, 0, 1000))) < 0) {
                if (errno != EINTR)
                    std::this_thread::sleep_for(10ms);
                continue;
            }
            if (fds[0].revents) {
                char drain[16];
                while (::read(m_wake[0], drain, sizeof drain) > 0) {
                }
                continue;
            }

            now = Clock::now();
            size_t index = 2;
            for (auto it = clients.begin(); it != clients.end(); ++index) {
                if (fds[index].revents && serve(*it)) {
                    ::close(it->fd);
                    it = clients.erase(it);
                } else {
                    ++it;
                }
            }
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                closeListen();
                listenAgainAt = now + 100ms;
            } else if (fds[1].revents & POLLIN) {
                accept(clients, now, &listenAgainAt, &acceptAgainAt);
            }
        }
        for (const Client &client : clients)
            ::close(client.fd);
    }

    void accept(std::deque<Client> &clients, Clock::time_point now, Clock::time_point *listenAgainAt,
                Clock::time_point *acceptAgainAt)
    {
        // A few per round, so that the clients already in and the stop request are not starved.
        for (int i = 0; i < clientLimit; ++i) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                if (error == EINTR || error == ECONNABORTED)
                    continue;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    return;
                // Out of descriptors or memory: the connection stays queued and the socket stays
                // readable, so accepting pauses a moment instead of spinning on it.
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                    *acceptAgainAt = now + 100ms;
                    return;
                }
                closeListen();
                *listenAgainAt = now + 100ms;
                return;
            }
            if (int(clients.size()) >= clientLimit) {
                ::close(clients.front().fd);
                clients.pop_front();
            }
            Client &client = clients.emplace_back();
            client.fd = fd;
            client.since = now;
        }
    }

    // Reads what the client sent; true when it is done with, answered or not.
    bool serve(Client &client)
    {
        const ssize_t got = ::recv(client.fd, client.line + client.used, sizeof client.line - client.used, 0);
        if (got < 0)
            return errno != EINTR && errno != EAGAIN;
        if (got == 0)
            return true;
        client.used += size_t(got);
        const char *end = static_cast<const char *>(std::memchr(client.line, '\n', client.used));
        if (!end)
            return client.used >= sizeof client.line; // no line within the limit
        if (size_t(end + 1 - client.line) == requestLength
            && std::memcmp(client.line, showRequest, requestLength) == 0) {
            [[maybe_unused]] const ssize_t sent =
                ::send(client.fd, showAnswer, answerLength, MSG_NOSIGNAL | MSG_DONTWAIT);
            m_onShow();
        }
        return true;
    }

    const QString m_folder;
    const QByteArray m_path;
    const std::function<void()> m_onShow;
    int m_wake[2] = {-1, -1};
    int m_listen = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    bool m_toldTooLong = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

SingleInstance::SingleInstance(const QString &folder, QObject *parent) : QObject(parent), m_folder(folder) {}

SingleInstance::~SingleInstance()
{
    // Stops listening before the lock goes, so the next holder never meets this one's socket.
    m_listener.reset();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_folder.isEmpty())
        return Claim::first;
    const QByteArray socket = QFile::encodeName(QDir(m_folder).filePath(QStringLiteral("flipmote.socket")));
    const QDeadlineTimer deadline(answerTimeoutMs);
    for (;;) {
        QString problem;
        switch (takeLock(&problem)) {
        case Lock::taken:
            m_listener = std::make_unique<Listener>(m_folder, socket, [this] { announce(); });
            return Claim::first;
        case Lock::unusable:
            qCWarning(lcInstance, "cannot take the lock in %s: %s; this start does not keep a second one out",
                      qUtf8Printable(m_folder), qUtf8Printable(problem));
            return askRunning(socket, deadline) ? Claim::handedOver : Claim::first;
        case Lock::held:
            // The holder may be a start that has not begun to listen yet: a matter of milliseconds.
            if (askRunning(socket, deadline))
                return Claim::handedOver;
            break;
        }
        if (deadline.hasExpired())
            return Claim::failed;
        QThread::msleep(20);
    }
}

SingleInstance::Lock SingleInstance::takeLock(QString *problem)
{
    const QByteArray path = QFile::encodeName(QDir(m_folder).filePath(QStringLiteral("flipmote.lock")));
    *problem = QStringLiteral("what is in its place keeps changing");
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat seen;
        const bool missing = ::lstat(path.constData(), &seen) != 0;
        if (missing && errno != ENOENT) {
            *problem = qt_error_string(errno);
            return Lock::unusable;
        }
        // The file is never read: what a crash or anyone else wrote into it does not matter. No
        // link is followed, and nothing but a regular file is opened, so nothing can block.
        int fd = -1;
        if (missing || S_ISREG(seen.st_mode)) {
            fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
            if (fd < 0)
                *problem = qt_error_string(errno);
        }
        if (fd < 0) {
            // Nothing was there and nothing could be made: the folder does not let us.
            if (missing)
                continue;
            const QString done = clearPlace(m_folder, path, seen);
            if (done.isEmpty())
                return Lock::unusable;
            qCWarning(lcInstance, "%s: %s", path.constData(), qUtf8Printable(done));
            continue;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return Lock::held;
            *problem = qt_error_string(error);
            return Lock::unusable;
        }
        // A file moved away meanwhile keeps nobody out: it must still be the one at the path.
        struct stat now;
        if (::lstat(path.constData(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
            m_lockFd = fd;
            return Lock::taken;
        }
        ::close(fd);
    }
    return Lock::unusable;
}

void SingleInstance::announce()
{
    // A flood of requests makes one queued call at a time, not one per request.
    if (m_announcing.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_announcing = false;
            emit activated();
        },
        Qt::QueuedConnection);
}
