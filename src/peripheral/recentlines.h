#pragma once

#include "link/centralid.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

// The recent lines the panel shows, newest first. Lines about a device the user has not
// approved are folded: one line per such device, counting its events, and no more than
// strangerLimit of them in the list, so that a stranger's storm cannot push out what the user's
// own remote did.
class RecentLines
{
public:
    static constexpr int limit = 8;
    static constexpr int strangerLimit = 2;

    const QStringList &lines() const { return m_lines; }

    void add(const QString &line);
    // The newest line about this device, made for its count of events in a row (1 for the
    // first; a line that does not count, such as the question about it, keeps the count): it
    // replaces the device's line still in the list, or the oldest stranger's line when
    // strangerLimit devices have one.
    void fold(const CentralId &stranger, const std::function<QString(int count)> &line, bool counts = true);
    // Takes off the oldest line beyond the limit; false when there was none.
    bool trim();

private:
    void put(const QString &line, std::optional<CentralId> stranger, int count);
    void take(qsizetype index);

    QStringList m_lines;
    struct About {
        std::optional<CentralId> stranger;
        int count = 1;
    };
    QList<About> m_about; // beside m_lines, one for each
};
