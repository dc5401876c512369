#pragma once

#include <QString>

// The diagnostic log and the time stamp. Every room may log; none has to reach the key
// injector to do it, so these stay apart from it although they carry its name.
namespace KeyInjector {

// Diagnostic log: formats on the calling thread, writes on the log's own worker.
void diag(const QString &message);
// "HH:mm:ss.SSS", local time.
QString timestamp();

} // namespace KeyInjector
