#pragma once

#include <QString>

#include <memory>

// The diagnostic log, the time stamp and the permission text the log lines carry. Every room
// may log; none has to reach the key injector to do it.
namespace Diag {

// Where diagnostic lines go. The program writes them to one file (FileLog), made once at start
// and handed to whoever logs; tests hand in their own.
class Log
{
public:
    virtual ~Log() = default;
    // One line: the caller's words, without a time stamp or a line feed. Returns at once.
    virtual void write(const QString &message) = 0;
};

// $XDG_DATA_HOME/Flipmote/diag.log, one "HH:mm:ss.SSS  message" line per write. Formats on the
// calling thread, from any thread, and writes on a worker of its own. The folder is made, and the
// file's place fixed, by the first line. Folder and file are made for the user alone, and a file
// found open to others is closed to them, with a line that says so. The file stays under capBytes:
// when full it becomes diag.log.1 (one such, the newest) and a new one starts.
class FileLog final : public Log
{
public:
    static constexpr qint64 capBytes = 1024 * 1024;

    FileLog();
    // Returns at once: lines still queued are written by the worker, which then ends.
    ~FileLog() override;
    FileLog(const FileLog &) = delete;
    FileLog &operator=(const FileLog &) = delete;

    void write(const QString &message) override;

private:
    class Writer;
    std::shared_ptr<Writer> m_writer;
};

// "HH:mm:ss.SSS", local time.
QString timestamp();

// The two permission reads as the log and the panel print them, one way everywhere, so a
// line in the log can be matched with what the panel showed.
// "uinput=true  XTEST=false": each read as "true" or "false", the two joined by separator.
QString permissionFlags(bool trusted, bool preflight, QStringView separator = u"  ");

} // namespace Diag
