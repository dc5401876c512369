#include "bluez/linkrangesystem.h"

#include "bluez/mgmtlink.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace Bluez {

namespace {

// The helper says one short line; pkexec may be anything on PATH and say anything. This much of
// each is kept, the start of what it printed and the end of what it complained.
constexpr qsizetype outputLimit = 4096;

struct Output {
    QByteArray head; // standard output
    QByteArray tail; // standard error

    void takeOut(const QByteArray &bytes)
    {
        if (head.size() < outputLimit)
            head += bytes.left(outputLimit - head.size());
    }
    void takeErr(const QByteArray &bytes)
    {
        tail += bytes.right(outputLimit);
        if (tail.size() > outputLimit)
            tail.remove(0, tail.size() - outputLimit);
    }
};

// A line as the log and the panel may show it: control and formatting characters (an escape
// sequence would drive the terminal of whoever reads the log) become '?'.
QString printable(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes).trimmed().left(200);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char('?');
    }
    return text;
}

} // namespace

HelperLinkRangeSystem::HelperLinkRangeSystem(QString helper, QString pkexec, QObject *parent)
    : LinkRangeSystem(parent), m_helper(std::move(helper)), m_pkexec(std::move(pkexec))
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (!m_process)
            return;
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
        m_process->deleteLater();
        report(Outcome::failed, tr("两分钟没有回应"));
    });
}

HelperLinkRangeSystem::~HelperLinkRangeSystem()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

std::optional<LinkRange> HelperLinkRangeSystem::read(const QString &adapter)
{
    Mgmt::Socket socket;
    const auto index = socket.resolve(adapter.toStdString());
    if (!index)
        return std::nullopt;
    std::optional<Mgmt::ConnRange> range;
    if (!socket.readRange(*index, &range).ok() || !range)
        return std::nullopt;
    return LinkRange{range->min, range->max};
}

void HelperLinkRangeSystem::set(const QString &adapter, const QString &named)
{
    run({adapter, named});
}

void HelperLinkRangeSystem::restore(const QString &adapter)
{
    run({adapter, QStringLiteral("restore")});
}

void HelperLinkRangeSystem::run(const QStringList &arguments)
{
    if (m_process) {
        report(Outcome::failed, tr("上一次设置还没结束"));
        return;
    }
    if (!QFileInfo(m_helper).isExecutable()) {
        report(Outcome::notInstalled, m_helper);
        return;
    }
    const QString pkexec = m_pkexec.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("pkexec")) : m_pkexec;
    if (pkexec.isEmpty()) {
        report(Outcome::noPkexec, {});
        return;
    }
    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(pkexec);
    process->setArguments(QStringList{m_helper} + arguments);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Read as it comes, so that a flood of output is dropped rather than held.
    const auto output = std::make_shared<Output>();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [process, output] { output->takeOut(process->readAllStandardOutput()); });
    connect(process, &QProcess::readyReadStandardError, this,
            [process, output] { output->takeErr(process->readAllStandardError()); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_timeout.stop();
        process->deleteLater();
        report(Outcome::noPkexec, process->errorString());
    });
    connect(process, &QProcess::finished, this, [this, process, output](int code, QProcess::ExitStatus status) {
        m_timeout.stop();
        process->deleteLater();
        output->takeOut(process->readAllStandardOutput());
        output->takeErr(process->readAllStandardError());
        // The helper's own last line says what went wrong; pkexec's too.
        // Read from the bounded tail: a pkexec that prints megabytes costs no more than 4 KiB.
        const QString stderrText = QString::fromUtf8(output->tail).trimmed();
        const QString said = printable(output->tail.trimmed().split('\n').constLast());
        if (status != QProcess::NormalExit) {
            report(Outcome::failed, tr("设置助手意外退出"));
            return;
        }
        switch (code) {
        case 0:
            report(Outcome::done, printable(output->head.trimmed().split('\n').constFirst()));
            return;
        case 3:
            report(Outcome::noAdapter, said);
            return;
        case 4:
            report(Outcome::unsupported, said);
            return;
        case 5:
        case 126: // pkexec: the authorisation dialog was dismissed
            report(Outcome::denied, said);
            return;
        case 127: // pkexec: not authorised, or could not ask
            // Only pkexec's words tell "no" from "nobody to ask": without polkitd there was
            // nothing the user could have authorised.
            if (stderrText.contains(QLatin1String("Error getting authority"))
                || stderrText.contains(QLatin1String("Error checking for authorization")))
                report(Outcome::noPolkit, said);
            else
                report(Outcome::denied, said);
            return;
        default:
            report(Outcome::failed, said.isEmpty() ? tr("退出码 %1").arg(code) : said);
            return;
        }
    });
    m_timeout.start();
    process->start();
}

void HelperLinkRangeSystem::report(Outcome outcome, const QString &detail)
{
    // Always from the event loop, so a caller sees the same order whether or not a process ran.
    QMetaObject::invokeMethod(
        this, [this, outcome, detail] { emit finished(outcome, detail); }, Qt::QueuedConnection);
}

} // namespace Bluez
