/*
 * Runs a Python script as a child process on a given D-Bus address, blocks until its first output
 * line decides success, and later shuts it down in two stages.
 */
#include "fakes/pythonfake.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcessEnvironment>

bool startPythonFake(QProcess &process, const QString &script, const QString &busAddress, QString *error)
{
    const QString name = QFileInfo(script).fileName();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's python3-dbus is only in the system Python.
    process.start(QStringLiteral("/usr/bin/python3"), {script});
    if (!process.waitForStarted(5000)) {
        *error = name + QStringLiteral(": ") + process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15000);
    // A line already buffered wins over an exit or the deadline; the 100 ms slices let both be
    // rechecked. If the script exits silently, readLine gives nothing and the comparison below
    // fails.
    while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
        process.waitForReadyRead(100);
    const QByteArray line = process.readLine().trimmed();
    if (line != "READY") {
        *error = name + QStringLiteral(" did not start: ") + QString::fromUtf8(line);
        return false;
    }
    return true;
}

void stopPythonFake(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.closeWriteChannel(); // the fake ends when its stdin closes
    if (!process.waitForFinished(5000)) {
        // A fake still running 5 seconds after its stdin closed is killed; the second wait lets
        // QProcess notice the exit.
        process.kill();
        process.waitForFinished(1000);
    }
}
