#pragma once

#include "diag/diag.h"

#include <QStringList>

// Keeps every line written to it, as the caller wrote it (no time stamp), in order. Main thread
// only: the program's own log takes lines from any thread, this one from the test's.
class RecordingLog final : public Diag::Log
{
public:
    void write(const QString &message) override { lines << message; }

    // The lines an action wrote.
    template<typename Action>
    QStringList linesAddedBy(Action action)
    {
        const qsizetype before = lines.size();
        action();
        return lines.mid(before);
    }

    QStringList lines;
};
