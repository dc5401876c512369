#include "peripheral/trustsettings.h"
#include "peripheral/truststore.h"

#include "diag/filekind.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTrust, "flipmote.trust")

namespace TrustSettings {

namespace {

// Where QSettings("Flipmote", "Flipmote") keeps the user's file. Named here rather than taken
// from such a QSettings because constructing one reads every file it covers, and a FIFO among
// them would block. Fixed at first use, as QSettings fixes it.
const QString &settingsPath()
{
    static const QString path = [] {
        const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        return home.isEmpty() ? QString()
                              : QFileInfo(home + QLatin1StringView("/Flipmote/Flipmote.conf")).absoluteFilePath();
    }();
    return path;
}

// The file that reading and writing may touch: the settings path itself, or where its chain of
// links ends, so a link survives a save and only its target is replaced. Anything but a regular
// file or nothing at all is left alone: QSettings would open a FIFO and wait for a writer, and
// replacing a device, a directory or a socket with a file breaks whatever put it there.
struct Target {
    QString path;
    QString problem;  // why the file must not be used; empty when it may
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Target resolve(const QString &start)
{
    if (start.isEmpty())
        return {start, QStringLiteral("there is no configuration folder")};
    QString path = start;
    for (int links = 0; links < 40; ++links) {
        const QByteArray native = QFile::encodeName(path);
        struct stat status;
        if (::lstat(native.constData(), &status) != 0) {
            const int error = errno;
            // Nothing there yet: QSettings makes the folder and the file.
            if (error == ENOENT)
                return {path, {}};
            return {path, qt_error_string(error)};
        }
        if (S_ISREG(status.st_mode))
            return {path, {}, true, status.st_dev, status.st_ino};
        if (!S_ISLNK(status.st_mode))
            return {path, Diag::notRegularFile(status.st_mode), true};
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(native.constData(), buffer, sizeof buffer);
        if (length < 0 || size_t(length) >= sizeof buffer)
            return {path, length < 0 ? qt_error_string(errno) : qt_error_string(ENAMETOOLONG)};
        const QString target = QFile::decodeName(QByteArray(buffer, length));
        path = target.startsWith(QLatin1Char('/')) ? target
                                                   : QFileInfo(path).absolutePath() + QLatin1Char('/') + target;
    }
    return {start, qt_error_string(ELOOP)};
}

// Saving happens on one worker thread so that a large file or a slow disk never holds the main
// thread, where the next key press waits. Only the newest list matters, so one slot is enough.
class Writer
{
public:
    Writer()
    {
        // Never destroyed and detached, like the log's writer: exit does not tear it down under
        // a save; the owner flushes before it goes.
        std::thread(&Writer::run, this).detach();
    }

    void submit(const QStringList &list)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_next = list;
            ++m_submitted;
        }
        m_changed.notify_all();
    }

    bool flush(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_done == m_submitted; });
    }

private:
    void run()
    {
        for (;;) {
            QStringList list;
            quint64 ticket = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_next.has_value(); });
                list = std::move(*m_next);
                m_next.reset();
                ticket = m_submitted;
            }
            tell(write(list));
            {
                const std::lock_guard lock(m_mutex);
                m_done = ticket;
            }
            m_changed.notify_all();
        }
    }

    // Returns which file could not be written and why, or nothing.
    static QString write(const QStringList &list)
    {
        const QString &path = settingsPath();
        const Target target = resolve(path);
        const QString where = target.path == path
                ? path
                : path + QStringLiteral(" (a link to ") + target.path + QLatin1Char(')');
        if (!target.problem.isEmpty())
            return where + QStringLiteral(": ") + target.problem;
        QSettings store(target.path, QSettings::NativeFormat);
        store.setValue(QLatin1StringView(key), list);
        // QSettings gives no reason of its own; the last failed call on this thread is the reason.
        errno = 0;
        store.sync();
        const int error = errno;
        // status() keeps the first error of the object's life, and a corrupt file sets one on
        // reading before the save replaces it; a new file in the old one's place is what counts.
        if (store.status() == QSettings::NoError || replaced(target))
            return {};
        return where + QStringLiteral(": ")
                + (error != 0 ? qt_error_string(error) : QStringLiteral("QSettings could not write it"));
    }

    static bool replaced(const Target &before)
    {
        struct stat status;
        if (::lstat(QFile::encodeName(before.path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        return !before.exists || status.st_dev != before.device || status.st_ino != before.inode;
    }

    // Once per failure: a failing save repeats at every approval and forget, and the same words
    // each time say nothing new. A success, or a different failure, is worth telling again.
    void tell(const QString &problem)
    {
        if (problem == m_told)
            return;
        m_told = problem;
        if (problem.isEmpty())
            return;
        qCWarning(lcTrust, "cannot save the trusted list in %s; approvals given now last until the program ends",
                  qUtf8Printable(problem));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<QStringList> m_next;
    quint64 m_submitted = 0;
    quint64 m_done = 0;
    QString m_told;  // worker thread only
};

Writer &writer()
{
    static Writer *const instance = new Writer;
    return *instance;
}

} // namespace

QStringList load()
{
    flush();
    const Target target = resolve(settingsPath());
    if (!target.problem.isEmpty() || !target.exists)
        return {};
    QSettings store(target.path, QSettings::NativeFormat);
    if (store.status() != QSettings::NoError)
        return {};
    const QVariant value = store.value(QLatin1String(key));
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList();
    // The settings format writes a one-element list as a bare string and reads it back as one.
    if (value.metaType() == QMetaType::fromType<QString>())
        return {value.toString()};
    return {};
}

void save(const QStringList &list)
{
    writer().submit(list);
}

bool flush(int timeoutMs)
{
    return writer().flush(timeoutMs);
}

} // namespace TrustSettings

QStringList SettingsTrustStore::load() { return TrustSettings::load(); }
void SettingsTrustStore::save(const QStringList &list) { TrustSettings::save(list); }
void SettingsTrustStore::flush() { TrustSettings::flush(); }
