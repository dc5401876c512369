#pragma once

#include <QProcess>
#include <QString>

// The Python stand-ins for system services (fake_bluez.py, fake_logind.py) start and end alike:
// on the private system bus given, ready once they print READY, ended by closing their stdin.
bool startPythonFake(QProcess &process, const QString &script, const QString &busAddress, QString *error);
void stopPythonFake(QProcess &process);
