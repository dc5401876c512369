/*
 * Keeps the texts and their bookkeeping in two parallel lists, newest at index 0; only put() and
 * take() change them, both lists together, so one index fits both.
 */
#include "peripheral/recentlines.h"

void RecentLines::add(const QString &line)
{
    put(line, std::nullopt, 1);
}

void RecentLines::fold(const CentralId &stranger, const std::function<QString(int count)> &line, bool counts)
{
    int count = counts ? 1 : 0;
    qsizetype strangers = 0;
    qsizetype oldestStranger = -1;
    for (qsizetype i = 0; i < m_about.size(); ++i) {
        if (!m_about[i].stranger)
            continue;
        if (*m_about[i].stranger == stranger) {
            count = m_about[i].count + (counts ? 1 : 0);
            // Taken out before put() prepends, which would shift index i.
            take(i);
            put(line(count), stranger, count);
            return;
        }
        ++strangers;
        // Later entries are older, so the last one met is the oldest.
        oldestStranger = i;
    }
    if (strangers >= strangerLimit)
        take(oldestStranger);
    put(line(count), stranger, count);
}

bool RecentLines::trim()
{
    if (m_lines.size() <= limit)
        return false;
    // One line per call: ten lines need two calls to reach the limit.
    take(m_lines.size() - 1);
    return true;
}

void RecentLines::put(const QString &line, std::optional<CentralId> stranger, int count)
{
    m_lines.prepend(line);
    m_about.prepend(About{std::move(stranger), count});
}

void RecentLines::take(qsizetype index)
{
    m_lines.removeAt(index);
    m_about.removeAt(index);
}
