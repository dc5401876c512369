#pragma once

#include <QString>

// The diagnostic log, the time stamp and the permission text the log lines carry. Every room
// may log; none has to reach the key injector to do it, so these stay apart from it although
// the log carries its name.
namespace KeyInjector {

// Diagnostic log: formats on the calling thread, writes on the log's own worker.
void diag(const QString &message);
// "HH:mm:ss.SSS", local time.
QString timestamp();

} // namespace KeyInjector

// The two permission reads as the log and the panel print them, one way everywhere, so a
// line in the log can be matched with what the panel showed.
namespace Diag {

// "uinput=true  XTEST=false": each read as "true" or "false", the two joined by separator.
QString permissionFlags(bool trusted, bool preflight, QStringView separator = u"  ");

} // namespace Diag
