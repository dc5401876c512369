// One program per session, whatever is left in its runtime folder and whatever is done to its
// socket: a start decides within about a second, a running program that answers is the only
// one that counts, and the socket never stops answering for good.
#include "app/singleinstance.h"
#include "fakes/fileplaces.h"
#include "fakes/resident.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Claim = SingleInstance::Claim;

namespace {

// A connection to the socket at path, blocking or not; -1 when refused.
int connectTo(const QString &path, bool blocking = true)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::copy(native.begin(), native.end(), address.sun_path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Everything the other end sends until it closes, or what came within timeoutMs; closed says
// which it was.
QByteArray readUntilClosed(int fd, int timeoutMs, bool *closed)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    *closed = false;
    while (clock.elapsed() < timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(timeoutMs - clock.elapsed())) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            got.append(buffer, n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            *closed = true;
            break;
        }
    }
    return got;
}

// What a second start says on the socket, and what it hears back.
QByteArray ask(const QString &socket, const QByteArray &request = "show\n")
{
    const int fd = connectTo(socket);
    if (fd < 0)
        return "<refused>";
    const auto done = qScopeGuard([fd] { ::close(fd); });
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return "<not sent>";
    bool closed = false;
    return readUntilClosed(fd, 5000, &closed);
}

int openDescriptors()
{
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    int m_cases = 0;

    // A private folder of its own for each case.
    QString freshFolder()
    {
        const QString folder = m_home.filePath(QStringLiteral("runtime-%1").arg(++m_cases));
        if (!QDir().mkdir(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
            return {};
        return folder;
    }

    static QString lockOf(const QString &folder) { return QDir(folder).filePath(QStringLiteral("flipmote.lock")); }
    static QString socketOf(const QString &folder) { return QDir(folder).filePath(QStringLiteral("flipmote.socket")); }

    // claim(), checked to have decided within about a second; a wide margin for a busy machine.
    static Claim timedClaim(SingleInstance &instance)
    {
        QElapsedTimer clock;
        clock.start();
        const Claim claim = instance.claim();
        if (clock.elapsed() > 5000)
            qWarning("claim took %lld ms", clock.elapsed());
        return clock.elapsed() > 5000 ? Claim(-1) : claim;
    }

private slots:
    void initTestCase() { QVERIFY(m_home.isValid()); }

    void lockKinds_data()
    {
        QTest::addColumn<Planted>("planted");
        QTest::newRow("empty file, as a crash leaves it") << Planted::emptyFile;
        QTest::newRow("garbage") << Planted::garbage;
        QTest::newRow("link to a file") << Planted::linkToFile;
        QTest::newRow("dangling link") << Planted::danglingLink;
        QTest::newRow("directory") << Planted::directory;
        QTest::newRow("directory with a file") << Planted::fullDirectory;
        QTest::newRow("FIFO") << Planted::fifo;
        QTest::newRow("link to a FIFO") << Planted::linkToFifo;
        QTest::newRow("device") << Planted::device;
        QTest::newRow("link to /dev/zero") << Planted::linkToZero;
        QTest::newRow("socket") << Planted::socket;
    }
    void lockKinds()
    {
        QFETCH(Planted, planted);
        const QString folder = freshFolder();
        QVERIFY(!folder.isEmpty());
        const QString elsewhere = folder + QStringLiteral("-elsewhere");
        if (const QString error = plant(planted, lockOf(folder), elsewhere); !error.isEmpty())
            QSKIP(qPrintable(error));
        // Whatever a link points to is never touched.
        const QString target = shapeOf(plantedTarget(elsewhere));

        FifoWatch watch(plantedFifo(planted, lockOf(folder), elsewhere));
        SingleInstance first(folder);
        QCOMPARE(timedClaim(first), Claim::first);
        QCOMPARE(watch.rescues(), 0);
        QCOMPARE(shapeOf(plantedTarget(elsewhere)), target);
        if (planted == Planted::fullDirectory) {
            const QStringList aside = QDir(folder).entryList({QStringLiteral("flipmote.lock.moved-*")}, QDir::Dirs);
            QCOMPARE(aside.size(), 1);
            QVERIFY(QFile::exists(QDir(folder).filePath(aside.first() + QStringLiteral("/inside"))));
        }

        // It is the one later starts hand over to, and after it the next one takes over.
        QSignalSpy shown(&first, &SingleInstance::activated);
        {
            SingleInstance second(folder);
            QCOMPARE(timedClaim(second), Claim::handedOver);
        }
        QVERIFY(shown.wait(5000));
        SingleInstance third(folder);
        QCOMPARE(timedClaim(third), Claim::handedOver);
    }

    void afterTheHolderTheNextStartTakesOver()
    {
        const QString folder = freshFolder();
        auto first = std::make_unique<SingleInstance>(folder);
        QCOMPARE(first->claim(), Claim::first);
        first.reset();
        SingleInstance next(folder);
        QCOMPARE(timedClaim(next), Claim::first);
        QCOMPARE(ask(socketOf(folder)), QByteArray("shown\n"));
    }

    // The lock is held by a live process that never answers: no handing over, and a clear
    // failure within about a second rather than a wait without end.
    void aLiveHolderThatDoesNotAnswer_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::newRow("no socket") << QString();
        QTest::newRow("listens, never accepts") << QStringLiteral("listens");
        QTest::newRow("a file in the socket's place") << QStringLiteral("file");
    }
    void aLiveHolderThatDoesNotAnswer()
    {
        QFETCH(QString, socket);
        const QString folder = freshFolder();
        const int holder = ::open(QFile::encodeName(lockOf(folder)).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        const auto release = qScopeGuard([holder] { ::close(holder); });
        int listener = -1;
        const auto closeListener = qScopeGuard([&listener] {
            if (listener >= 0)
                ::close(listener);
        });
        if (socket == QLatin1String("listens")) {
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray native = QFile::encodeName(socketOf(folder));
            std::copy(native.begin(), native.end(), address.sun_path);
            QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            QVERIFY(::listen(listener, 4) == 0);
        } else if (socket == QLatin1String("file")) {
            QVERIFY(plant(Planted::garbage, socketOf(folder), folder + QStringLiteral("-elsewhere")).isEmpty());
        }
        SingleInstance start(folder);
        QCOMPARE(timedClaim(start), Claim::failed);
    }

    // Everything a process of the user's can do to the socket, each while the program runs.
    void socketAbuse_data()
    {
        QTest::addColumn<QString>("abuse");
        QTest::newRow("2,000 idle connections") << QStringLiteral("idle");
        QTest::newRow("512 MiB without a line feed") << QStringLiteral("endless line");
        QTest::newRow("a line never finished") << QStringLiteral("unfinished");
        QTest::newRow("something else than the request") << QStringLiteral("wrong request");
        QTest::newRow("3,000 requests in a row") << QStringLiteral("request flood");
        QTest::newRow("no descriptors left") << QStringLiteral("no descriptors");
        QTest::newRow("socket file removed") << QStringLiteral("removed");
    }
    void socketAbuse()
    {
        QFETCH(QString, abuse);
        const QString folder = freshFolder();
        const QString socket = socketOf(folder);
        SingleInstance running(folder);
        QCOMPARE(running.claim(), Claim::first);
        QSignalSpy shown(&running, &SingleInstance::activated);
        std::vector<int> held;
        const auto closeHeld = qScopeGuard([&held] {
            for (const int fd : held)
                ::close(fd);
        });

        if (abuse == QLatin1String("idle")) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            const rlimit saved = limit;
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
            ::setrlimit(RLIMIT_NOFILE, &limit);
            const auto restore = qScopeGuard([saved] { ::setrlimit(RLIMIT_NOFILE, &saved); });
            const int wanted = int(std::min<rlim_t>(2000, limit.rlim_cur - 64));
            const int before = openDescriptors();
            QElapsedTimer clock;
            clock.start();
            // The queue is short: a refused connection is tried again while the program takes them.
            while (int(held.size()) < wanted && clock.elapsed() < 60000) {
                const int fd = connectTo(socket, false);
                if (fd >= 0)
                    held.push_back(fd);
            }
            QCOMPARE(int(held.size()), wanted);
            // Taken in and let go again: the program never holds more than its limit of them.
            QVERIFY2(openDescriptors() <= before + wanted + SingleInstance::clientLimit,
                     qPrintable(QStringLiteral("%1 descriptors open").arg(openDescriptors() - before - wanted)));
            QCOMPARE(ask(socket), QByteArray("shown\n"));
        } else if (abuse == QLatin1String("endless line")) {
            const int fd = connectTo(socket);
            QVERIFY(fd >= 0);
            held.push_back(fd);
            const timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
            const qint64 memoryBefore = residentKiB();
            const QByteArray chunk(1 << 20, 'x');
            qint64 sent = 0;
            bool dropped = false;
            while (sent < (qint64(512) << 20)) {
                const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
                if (n <= 0) {
                    dropped = n < 0 && (errno == EPIPE || errno == ECONNRESET);
                    break;
                }
                sent += n;
            }
            QVERIFY2(dropped, qPrintable(QStringLiteral("%1 bytes taken without being dropped").arg(sent)));
            QVERIFY2(sent < (qint64(16) << 20), qPrintable(QStringLiteral("%1 bytes taken").arg(sent)));
            QVERIFY(residentKiB() - memoryBefore < 16 * 1024);
            QCOMPARE(ask(socket), QByteArray("shown\n"));
        } else if (abuse == QLatin1String("unfinished")) {
            const int fd = connectTo(socket);
            QVERIFY(fd >= 0);
            held.push_back(fd);
            QCOMPARE(::send(fd, "sho", 3, MSG_NOSIGNAL), ssize_t(3));
            bool closed = false;
            QCOMPARE(readUntilClosed(fd, 10000, &closed), QByteArray());
            QVERIFY2(closed, "a client that never finishes its line is kept");
        } else if (abuse == QLatin1String("wrong request")) {
            for (const QByteArray &request : {QByteArray("hello\n"), QByteArray("show \n"), QByteArray("SHOW\n"),
                                              QByteArray("\n"), QByteArray(SingleInstance::lineLimit - 1, 's') + '\n'})
                QCOMPARE(ask(socket, request), QByteArray());
            QCoreApplication::processEvents();
            QCOMPARE(shown.count(), 0);
        } else if (abuse == QLatin1String("request flood")) {
            for (int i = 0; i < 3000; ++i)
                QCOMPARE(ask(socket), QByteArray("shown\n"));
            // Told once, not three thousand times, while the main thread was busy.
            QTRY_COMPARE(shown.count(), 1);
            QTest::qWait(200);
            QCOMPARE(shown.count(), 1);
        } else if (abuse == QLatin1String("no descriptors")) {
            // A start already in the queue when the program runs out of descriptors.
            const int waiting = connectTo(socket);
            QVERIFY(waiting >= 0);
            held.push_back(waiting);
            QCOMPARE(::send(waiting, "show\n", 5, MSG_NOSIGNAL), ssize_t(5));
            {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                const rlimit saved = limit;
                limit.rlim_cur = rlim_t(openDescriptors() + 32);
                ::setrlimit(RLIMIT_NOFILE, &limit);
                std::vector<int> filler;
                for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
                    filler.push_back(fd);
                const int error = errno;
                QTest::qWait(500);
                for (const int fd : filler)
                    ::close(fd);
                ::setrlimit(RLIMIT_NOFILE, &saved);
                QCOMPARE(error, EMFILE);
            }
            bool closed = false;
            QCOMPARE(readUntilClosed(waiting, 10000, &closed), QByteArray("shown\n"));
            QCOMPARE(ask(socket), QByteArray("shown\n"));
        } else if (abuse == QLatin1String("removed")) {
            QVERIFY(QFile::remove(socket));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
            QCOMPARE(ask(socket), QByteArray("shown\n"));
        }

        // Whatever came before, a second start is answered at once.
        SingleInstance second(folder);
        QCOMPARE(timedClaim(second), Claim::handedOver);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_singleinstance.moc"
