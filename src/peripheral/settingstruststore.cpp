#include "peripheral/settingstruststore.h"

#include "diag/diag.h"
#include "diag/filekind.h"
#include "diag/privatefile.h"
#include "peripheral/devicename.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTrust, "flipmote.trust")

// Where QSettings("Flipmote", "Flipmote") keeps the user's file. Named here rather than taken
// from such a QSettings because constructing one reads every file it covers, and a FIFO among
// them would block.
QString SettingsTrustStore::settingsPath()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return home.isEmpty() ? QString()
                          : QFileInfo(home + QLatin1StringView("/Flipmote/Flipmote.conf")).absoluteFilePath();
}

namespace {

// The file that reading and writing may touch (Diag::resolveFile): the settings path itself, or
// where its chain of links ends. Anything but a regular file or nothing at all is left alone:
// QSettings would open a FIFO and wait for a writer, and replacing a device, a directory or a
// socket with a file breaks whatever put it there.
using Target = Diag::FileTarget;

// A file that the last load() found but could not read holds devices the user approved: it is
// not replaced, or the next approval would save a list of one over all of them.
struct Unreadable {
    std::mutex mutex;
    bool set = false;
    dev_t device = 0;
    ino_t inode = 0;
    QString problem;

    void remember(const Target &target, const QString &why)
    {
        const std::lock_guard lock(mutex);
        set = true;
        device = target.device;
        inode = target.inode;
        problem = why;
    }
    void forget()
    {
        const std::lock_guard lock(mutex);
        set = false;
    }
    QString protecting(const Target &target)
    {
        const std::lock_guard lock(mutex);
        return set && target.exists && target.device == device && target.inode == inode ? problem : QString();
    }
};

QString cannotRead(const QString &where, const QString &why)
{
    return QStringLiteral("cannot read the trusted list in %1: %2; it counts as empty, and the file is left as it is: "
                          "approvals given now last until the program ends")
        .arg(where, why);
}

QString describe(const QString &path, const Target &target)
{
    return target.path == path ? path : path + QStringLiteral(" (a link to ") + target.path + QLatin1Char(')');
}

// A wrongly typed value is no list. The settings format writes a one-element list as a bare
// string and reads it back as one.
QStringList stringList(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList();
    if (value.metaType() == QMetaType::fromType<QString>())
        return QStringList{value.toString()};
    return {};
}

QString tooLarge(qint64 size)
{
    return QStringLiteral("it holds %1 bytes, more than the %2 MiB any trusted list needs")
        .arg(size)
        .arg(SettingsTrustStore::maxBytes / (1024 * 1024));
}

} // namespace

// Saving happens on one worker thread so that a large file or a slow disk never holds the main
// thread, where the next key press waits. Only the newest list matters, so one slot is enough.
// Loading shares with it what was told and the file that could not be read.
class SettingsTrustStore::Writer : public std::enable_shared_from_this<Writer>
{
public:
    explicit Writer(QString path) : m_path(std::move(path)) {}

    // Detached, and holding the writer until it ends: the store's end does not tear it down
    // under a save; the owner flushes before it goes.
    void start() { std::thread(&Writer::run, shared_from_this()).detach(); }

    const QString &path() const { return m_path; }

    void submit(const QList<CentralId> &list, const Names &names)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_next = Saved{list, names};
            ++m_submitted;
        }
        m_changed.notify_all();
    }

    bool flush(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done == m_submitted; });
    }

    // The worker writes the list still waiting, if any, and ends.
    void close()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

    // Once per failure: a failing save repeats at every approval and forget, and the same words
    // each time say nothing new. A success, or a different failure, is worth telling again.
    // Loading and the writer share it, so an unreadable file is told once, not again at every
    // save.
    // True when the problem is new (and not empty): worth one line in the diagnostic log too.
    bool tell(const QString &problem)
    {
        const std::lock_guard lock(m_toldMutex);
        if (problem == m_told)
            return false;
        m_told = problem;
        if (problem.isEmpty())
            return false;
        qCWarning(lcTrust, "%s", qUtf8Printable(problem));
        return true;
    }

    Unreadable unreadable;

private:
    void run()
    {
        for (;;) {
            Saved saved;
            quint64 ticket = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_next.has_value() || m_closed; });
                if (!m_next)
                    return;
                saved = std::move(*m_next);
                m_next.reset();
                ticket = m_submitted;
            }
            // Turned into text here, off the main thread: a list can hold thousands of entries.
            QStringList texts;
            QStringList names;
            bool named = false;
            texts.reserve(saved.list.size());
            names.reserve(saved.list.size());
            for (const CentralId &id : std::as_const(saved.list)) {
                texts << id.text();
                names << saved.names.value(id);
                named = named || !names.constLast().isEmpty();
            }
            tell(write(texts, named ? names : QStringList()));
            {
                const std::lock_guard lock(m_mutex);
                m_done = ticket;
            }
            m_changed.notify_all();
        }
    }

    // Returns why the list was not written, in the words to tell, or nothing. names: empty when
    // no central has one.
    QString write(const QStringList &list, const QStringList &names)
    {
        const QString &path = m_path;
        Target target = Diag::resolveFile(path);
        const QString where = describe(path, target);
        if (!target.problem.isEmpty())
            return cannotSave(where + QStringLiteral(": ") + target.problem);
        if (const QString problem = unreadable.protecting(target); !problem.isEmpty())
            return problem;
        // QSettings reads the whole file before it writes one.
        if (struct stat status; target.exists && ::stat(QFile::encodeName(target.path).constData(), &status) == 0
                                && status.st_size > SettingsTrustStore::maxBytes)
            return cannotSave(where + QStringLiteral(": ") + tooLarge(status.st_size));
        if (!target.exists) {
            // QSettings replaces a file keeping its mode, and makes a new one as the umask says.
            if (const QString problem = Diag::makePrivateFile(target.path); !problem.isEmpty())
                return cannotSave(where + QStringLiteral(": ") + problem);
            target = Diag::resolveFile(path);
        }
        QSettings store(target.path, QSettings::NativeFormat);
        // QSettings would write an empty list as "@Invalid()"; no entry reads back as empty too.
        if (list.isEmpty())
            store.remove(QLatin1StringView(SettingsTrustStore::key));
        else
            store.setValue(QLatin1StringView(SettingsTrustStore::key), list);
        if (names.isEmpty())
            store.remove(QLatin1StringView(SettingsTrustStore::namesKey));
        else
            store.setValue(QLatin1StringView(SettingsTrustStore::namesKey), names);
        // QSettings gives no reason of its own; the last failed call on this thread is the reason.
        errno = 0;
        store.sync();
        const int error = errno;
        // status() keeps the first error of the object's life, and a corrupt file sets one on
        // reading before the save replaces it; a new file in the old one's place is what counts.
        if (store.status() == QSettings::NoError || replaced(target))
            return {};
        return cannotSave(where + QStringLiteral(": ")
                          + (error != 0 ? qt_error_string(error) : QStringLiteral("QSettings could not write it")));
    }

    static QString cannotSave(const QString &problem)
    {
        return QStringLiteral("cannot save the trusted list in %1; approvals given now last until the program ends")
            .arg(problem);
    }

    static bool replaced(const Target &before)
    {
        struct stat status;
        if (::lstat(QFile::encodeName(before.path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        return !before.exists || status.st_dev != before.device || status.st_ino != before.inode;
    }

    struct Saved {
        QList<CentralId> list;
        Names names;
    };

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Saved> m_next;
    quint64 m_submitted = 0;
    quint64 m_done = 0;
    bool m_closed = false;
    std::mutex m_toldMutex;
    QString m_told;
};

// Fixed when the store is made, as QSettings fixes it at first use.
SettingsTrustStore::SettingsTrustStore(Diag::Log *log) : m_writer(std::make_shared<Writer>(settingsPath())), m_log(log)
{
    m_writer->start();
}

SettingsTrustStore::~SettingsTrustStore()
{
    m_writer->close();
}

QList<CentralId> SettingsTrustStore::load(Names *names)
{
    if (names)
        names->clear();
    waitForSaves(5000);
    const QString &path = m_writer->path();
    const Target target = Diag::resolveFile(path);
    if (!target.problem.isEmpty() || !target.exists)
        return {};
    // QSettings takes a file it cannot open for an empty one, without a word.
    const int fd =
        ::open(QFile::encodeName(target.path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const QString problem = cannotRead(describe(path, target), qt_error_string(errno));
        m_writer->unreadable.remember(target, problem);
        if (m_writer->tell(problem) && m_log)
            m_log->write(QStringLiteral("可信列表  ") + problem);
        return {};
    }
    // The size is known before a byte is read: a sparse file of gigabytes costs nothing to ask.
    struct stat status;
    if (::fstat(fd, &status) == 0 && status.st_size > maxBytes) {
        ::close(fd);
        const QString problem = cannotRead(describe(path, target), tooLarge(status.st_size));
        m_writer->unreadable.remember(target, problem);
        if (m_writer->tell(problem) && m_log)
            m_log->write(QStringLiteral("可信列表  ") + problem);
        return {};
    }
    const QString closed = Diag::closeToOthers(fd, target.path);
    ::close(fd);
    if (!closed.isEmpty() && m_log)
        m_log->write(QStringLiteral("可信列表  ") + closed);
    m_writer->unreadable.forget();
    QSettings store(target.path, QSettings::NativeFormat);
    if (store.status() != QSettings::NoError)
        return {};
    const QStringList texts = stringList(store.value(QLatin1String(key)));
    QList<CentralId> list;
    list.reserve(texts.size());
    for (const QString &text : std::as_const(texts))
        list << CentralId::fromText(text);
    if (names) {
        // Matched by place: a names list of another length belongs to no list we wrote.
        const QStringList stored = stringList(store.value(QLatin1String(namesKey)));
        if (stored.size() == list.size())
            for (qsizetype i = 0; i < list.size(); ++i)
                if (!stored.at(i).isEmpty())
                    names->insert(list.at(i), stored.at(i).left(DeviceName::maxLength));
    }
    return list;
}

void SettingsTrustStore::save(const QList<CentralId> &list, const Names &names)
{
    m_writer->submit(list, names);
}

void SettingsTrustStore::flush()
{
    waitForSaves(5000);
}

bool SettingsTrustStore::waitForSaves(int timeoutMs)
{
    return m_writer->flush(timeoutMs);
}
