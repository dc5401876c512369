#include "diag/diag.h"
#include "diag/filekind.h"
#include "diag/privatefile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringEncoder>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDiag, "flipmote.diag")

namespace Diag {

namespace {

// Deep enough for any burst the program makes (a key press makes one line) while the disk is
// slow; a writer that is stuck for good costs at most this many lines of memory.
constexpr std::size_t queueLimit = 16384;

} // namespace

// The log's one serial worker. Lines are written in the order they were queued; a failed
// write drops its lines and the next one starts again from opening the file.
class FileLog::Writer : public std::enable_shared_from_this<Writer>
{
public:
    void enqueue(QString line)
    {
        std::call_once(m_started, [this] { start(); });
        {
            const std::lock_guard lock(m_mutex);
            // The oldest go first: the newest lines tell what the program is doing now.
            if (m_lines.size() >= queueLimit) {
                m_lines.pop_front();
                ++m_dropped;
            }
            m_lines.push_back(std::move(line));
        }
        m_wake.notify_one();
    }

    // The worker writes what is queued and ends.
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_one();
    }

private:
    // At the first line, not before: a log nobody writes to makes no folder.
    void start()
    {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!dataHome.isEmpty()) {
            const QString folder = dataHome + QLatin1StringView("/Flipmote");
            // Only here: a folder removed later stays gone until the next start, and its lines
            // are lost meanwhile. The outcome is not checked; a failure shows as failed writes.
            makePrivateFolder(folder);
            m_path = QFile::encodeName(folder + QLatin1StringView("/diag.log"));
            m_rotated = m_path + ".1";
        }
        // Detached, and holding the writer until it ends: exit neither waits for queued lines
        // nor tears the queue down under a write in progress.
        std::thread(&Writer::run, shared_from_this()).detach();
    }

    void run()
    {
        std::deque<QString> batch;
        for (;;) {
            std::size_t dropped = 0;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_lines.empty() || m_closed; });
                if (m_lines.empty())
                    return;
                batch.swap(m_lines);
                dropped = std::exchange(m_dropped, 0);
            }
            // Told here, not where lines are queued: standard error may block, the caller may not.
            if (dropped == 0) {
                m_overflowing = false;
            } else if (!m_overflowing) {
                m_overflowing = true;
                qCWarning(lcDiag,
                          "the diagnostic log %s is not written fast enough: %zu older lines dropped, "
                          "and more will be while it lags",
                          m_path.constData(), dropped);
            }
            tell(write(batch));
            batch.clear();
        }
    }

    // One open and one write for everything queued meanwhile, so a burst costs one system call
    // rather than a pair per line. Returns why the lines were lost, or nothing.
    QString write(const std::deque<QString> &batch)
    {
        if (m_path.isEmpty())
            return {};
        QList<QByteArray> lines;
        qsizetype total = 0;
        for (const QString &line : batch) {
            // Lone surrogates cannot be stored faithfully; such a line is dropped, not mangled.
            QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
            QByteArray encoded = encoder.encode(line);
            if (!encoder.hasError() && !encoded.isEmpty()) {
                total += encoded.size();
                lines << std::move(encoded);
            }
        }
        if (lines.isEmpty())
            return {};

        int fd = -1;
        QString problem = open(fd);
        if (!problem.isEmpty())
            return problem;
        struct stat status;
        qint64 size = ::fstat(fd, &status) == 0 ? status.st_size : 0;
        if (!m_toldOpen) {
            m_toldOpen = true;
            if (const QString opened = closeToOthers(fd, QFile::decodeName(m_path)); !opened.isEmpty()) {
                QByteArray told = (timestamp() + QStringLiteral("  日志  ") + opened + QLatin1Char('\n')).toUtf8();
                total += told.size();
                lines.prepend(std::move(told));
            }
        }
        // The file never grows past the cap: whatever would take it there starts a new one, and
        // the one before is kept once, as diag.log.1.
        QByteArray chunk;
        chunk.reserve(std::min<qsizetype>(total, capBytes));
        for (const QByteArray &line : std::as_const(lines)) {
            if (size + chunk.size() + line.size() > capBytes && size + chunk.size() > 0) {
                problem = append(fd, chunk);
                chunk.clear();
                if (!problem.isEmpty())
                    break;
                problem = rotate(fd);
                if (!problem.isEmpty())
                    break;
                size = 0;
            }
            // A line longer than the cap alone is cut to it, so the cap holds for any line.
            chunk += line.size() > capBytes ? line.left(capBytes - 1) + '\n' : line;
        }
        if (problem.isEmpty() && !chunk.isEmpty())
            problem = append(fd, chunk);
        if (fd >= 0)
            ::close(fd);
        return problem;
    }

    // Only a regular file, or nothing yet, is opened. Opening a FIFO for writing waits for a
    // reader and a device may do anything on open; O_NONBLOCK covers a FIFO put there between
    // the check and the open. A new file is the user's alone.
    QString open(int &fd) const
    {
        struct stat status;
        if (::stat(m_path.constData(), &status) == 0 && !S_ISREG(status.st_mode))
            return notRegularFile(status.st_mode);
        fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0)
            return qt_error_string(errno);
        QString problem;
        if (::fstat(fd, &status) != 0)
            problem = qt_error_string(errno);
        else if (!S_ISREG(status.st_mode))
            problem = notRegularFile(status.st_mode);
        if (!problem.isEmpty()) {
            ::close(fd);
            fd = -1;
        }
        return problem;
    }

    static QString append(int fd, const QByteArray &bytes)
    {
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return qt_error_string(errno);
            }
            data += written;
            left -= written;
        }
        return {};
    }

    // The full file becomes diag.log.1, replacing the one before, and a new one is opened. When
    // it cannot be moved (a folder in the way of diag.log.1), it is emptied instead: the cap
    // holds either way.
    QString rotate(int &fd) const
    {
        if (::rename(m_path.constData(), m_rotated.constData()) != 0) {
            if (::ftruncate(fd, 0) == 0)
                return {};
            return qt_error_string(errno);
        }
        ::close(fd);
        fd = -1;
        return open(fd);
    }

    // Once per failure: a log that cannot be written fails at every line, and one word on
    // standard error says all there is to say. A success, or a different failure, resets it.
    void tell(const QString &problem)
    {
        if (problem == m_told)
            return;
        m_told = problem;
        if (!problem.isEmpty())
            qCWarning(lcDiag, "cannot write the diagnostic log %s: %s; its lines are dropped until it can be written",
                      m_path.constData(), qUtf8Printable(problem));
    }

    std::once_flag m_started;
    QByteArray m_path; // set before the worker starts
    QByteArray m_rotated;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_lines;
    std::size_t m_dropped = 0;
    bool m_closed = false;
    // The worker's own.
    QString m_told;
    bool m_overflowing = false;
    bool m_toldOpen = false;
};

FileLog::FileLog() : m_writer(std::make_shared<Writer>()) {}

FileLog::~FileLog()
{
    m_writer->close();
}

void FileLog::write(const QString &message)
{
    QString line = timestamp();
    line.reserve(line.size() + 3 + message.size());
    line.append(QLatin1StringView("  ")).append(message).append(QLatin1Char('\n'));
    m_writer->enqueue(std::move(line));
}

} // namespace Diag
