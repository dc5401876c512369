#include "diag/diag.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringEncoder>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace KeyInjector {

namespace {

// The log's one serial worker. Lines are written in the order they were queued; a failed
// write drops its line and the next one starts again from opening the file.
class LogWriter
{
public:
    LogWriter()
    {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (!dataHome.isEmpty()) {
            const QString folder = dataHome + QLatin1StringView("/Flipmote");
            // Only here: a folder removed later stays gone until the next start, and its lines
            // are lost meanwhile. The outcome is not checked; a failure shows as failed writes.
            QDir().mkpath(folder);
            m_path = QFile::encodeName(folder + QLatin1StringView("/diag.log"));
        }
        // Detached and never destroyed: exit neither waits for queued lines nor tears the queue
        // down under a write in progress.
        std::thread(&LogWriter::run, this).detach();
    }

    void enqueue(QString line)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        std::deque<QString> batch;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_lines.empty(); });
                batch.swap(m_lines);
            }
            for (const QString &line : batch)
                write(line);
            batch.clear();
        }
    }

    void write(const QString &line) const
    {
        if (m_path.isEmpty())
            return;
        // Lone surrogates cannot be stored faithfully; such a line is dropped, not mangled.
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        const QByteArray bytes = encoder.encode(line);
        if (encoder.hasError())
            return;

        int fd = ::open(m_path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return;
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            data += written;
            left -= written;
        }
        ::close(fd);
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QString> m_lines;
};

LogWriter &logWriter()
{
    static LogWriter *const writer = new LogWriter;
    return *writer;
}

} // namespace

void diag(const QString &message)
{
    QString line = timestamp();
    line.reserve(line.size() + 3 + message.size());
    line.append(QLatin1StringView("  ")).append(message).append(QLatin1Char('\n'));
    logWriter().enqueue(std::move(line));
}

} // namespace KeyInjector
