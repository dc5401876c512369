#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QtTest>

#include "diag/diag.h"

// Reads the diagnostic log file as the log's worker leaves it. The worker is asynchronous, so a
// reader writes a sentinel line through the log after the lines it wants and waits for that to
// land.
class LogFile
{
public:
    // The log is not owned and outlives the reader.
    LogFile(QString path, Diag::Log &log) : m_path(std::move(path)), m_log(log) {}

    const QString &path() const { return m_path; }

    QByteArray bytes() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the action and returns the bytes it added to the log, sentinel excluded.
    template<typename Action>
    QByteArray bytesAddedBy(Action action)
    {
        const qsizetype before = bytes().size();
        action();
        const QByteArray sentinel = "  sentinel " + QByteArray::number(++m_sentinels) + '\n';
        m_log.write(QString::fromLatin1(sentinel.mid(2, sentinel.size() - 3)));
        if (!QTest::qWaitFor([&] { return bytes().endsWith(sentinel); }, 10000))
            return "<sentinel never arrived>";
        const QByteArray now = bytes();
        const qsizetype end = now.size() - sentinel.size() - 12;
        return now.mid(before, end - before);
    }

    // The lines an action added, each without its time stamp (checked here) and line feed.
    template<typename Action>
    QStringList linesAddedBy(Action action)
    {
        return messagesOf(bytesAddedBy(action));
    }

    static QStringList messagesOf(const QByteArray &chunk)
    {
        static const QRegularExpression line(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  (.*)$"));
        QStringList messages;
        const QString text = QString::fromUtf8(chunk);
        if (text.isEmpty())
            return messages;
        QStringList lines = text.split(QLatin1Char('\n'));
        if (lines.last().isEmpty())
            lines.removeLast();
        for (const QString &each : lines) {
            const QRegularExpressionMatch match = line.match(each);
            messages << (match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed: %1>").arg(each));
        }
        return messages;
    }

private:
    QString m_path;
    Diag::Log &m_log;
    int m_sentinels = 0;
};
