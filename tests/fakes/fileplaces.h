#pragma once

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// What a user, another program or a crash may leave where the program keeps one of its files:
// each made at a path for a test, the same way for the settings file, the log, the help page
// and the lock.
enum class Planted {
    emptyFile,     // a crash between creating and writing
    garbage,       // text nobody can parse
    linkToFile,    // to a regular file elsewhere
    directory,     // empty
    fullDirectory, // holding a file
    fifo,
    linkToFifo,
    device, // a null device of our own: replacing it harms nothing else
    linkToDevice,
    linkToZero, // a device that reads without end
    socket,     // left by a process that is gone
    danglingLink,
};
Q_DECLARE_METATYPE(Planted)

// The file a link points to, in the folder elsewhere.
inline QString plantedTarget(const QString &elsewhere)
{
    return QDir(elsewhere).filePath(QStringLiteral("target"));
}

// Makes it; returns why it cannot be made here (mknod needs privileges), empty when it was.
inline QString plant(Planted what, const QString &path, const QString &elsewhere)
{
    const QByteArray native = QFile::encodeName(path);
    const QString target = plantedTarget(elsewhere);
    const auto writeFile = [](const QString &file, const QByteArray &content) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
    };
    const auto node = [](const QString &file, mode_t mode, dev_t device) -> QString {
        if (::mknod(QFile::encodeName(file).constData(), mode | 0666, device) == 0)
            return {};
        return QStringLiteral("cannot make a node here: ") + qt_error_string(errno);
    };
    const auto link = [&]() -> QString {
        return QFile::link(target, path) ? QString() : QStringLiteral("cannot make a link");
    };
    QDir().mkpath(elsewhere);
    switch (what) {
    case Planted::emptyFile:
        return writeFile(path, {}) ? QString() : QStringLiteral("cannot write");
    case Planted::garbage:
        return writeFile(path, QByteArray("\xff\xfe garbage \x00\x01 [[[=\n", 20)) ? QString()
                                                                                   : QStringLiteral("cannot write");
    case Planted::linkToFile:
        if (!writeFile(target, "the file a link points to\n"))
            return QStringLiteral("cannot write");
        return link();
    case Planted::directory:
        return QDir().mkdir(path) ? QString() : QStringLiteral("cannot make a folder");
    case Planted::fullDirectory:
        if (!QDir().mkdir(path) || !writeFile(QDir(path).filePath(QStringLiteral("inside")), "kept\n"))
            return QStringLiteral("cannot make a folder");
        return {};
    case Planted::fifo:
        return node(path, S_IFIFO, 0);
    case Planted::linkToFifo:
        if (const QString error = node(target, S_IFIFO, 0); !error.isEmpty())
            return error;
        return link();
    case Planted::device:
        return node(path, S_IFCHR, makedev(1, 3));
    case Planted::linkToDevice:
        if (const QString error = node(target, S_IFCHR, makedev(1, 3)); !error.isEmpty())
            return error;
        return link();
    case Planted::linkToZero:
        return QFile::link(QStringLiteral("/dev/zero"), path) ? QString() : QStringLiteral("cannot make a link");
    case Planted::socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(native.size()) >= sizeof address.sun_path) {
            ::close(fd);
            return QStringLiteral("the path is too long for a socket");
        }
        std::copy(native.begin(), native.end(), address.sun_path);
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        ::close(fd); // the file stays, with nobody listening
        return bound ? QString() : QStringLiteral("cannot bind a socket");
    }
    case Planted::danglingLink:
        return link();
    }
    return QStringLiteral("unknown kind");
}

// What a path is, through links, and a regular file's bytes: whatever was in a file's place
// must look the same after the program has left it alone.
inline QString shapeOf(const QString &path, bool withContent = true)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::lstat(native.constData(), &status) != 0)
        return QStringLiteral("error %1").arg(errno);
    QString shape = QString::number(status.st_mode & S_IFMT, 8);
    if (S_ISLNK(status.st_mode)) {
        shape += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        if (::stat(native.constData(), &status) != 0)
            return shape + QStringLiteral(" dangling");
        shape += QLatin1Char(' ') + QString::number(status.st_mode & S_IFMT, 8);
    }
    if (withContent && S_ISREG(status.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            shape += QLatin1Char(' ') + QString::fromLatin1(file.read(1 << 20).toHex());
    }
    return shape;
}

// Someone blocked opening a FIFO for reading is let go by opening its other end; this does that
// every second and counts it, so a program that would hang fails the test instead of the suite.
class FifoWatch
{
public:
    explicit FifoWatch(const QString &fifo)
    {
        if (!fifo.isEmpty())
            m_thread = std::thread([this, path = QFile::encodeName(fifo)] { run(path); });
    }
    ~FifoWatch() { stop(); }
    int rescues()
    {
        stop();
        return m_rescues;
    }

private:
    void run(const QByteArray &path)
    {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopped; })) {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++m_rescues;
                ::close(fd);
            }
        }
    }
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
    int m_rescues = 0;
    std::thread m_thread;
};

// The FIFO a planted thing is or points to, for FifoWatch; empty when there is none.
inline QString plantedFifo(Planted what, const QString &path, const QString &elsewhere)
{
    if (what == Planted::fifo)
        return path;
    if (what == Planted::linkToFifo)
        return plantedTarget(elsewhere);
    return {};
}
