#pragma once

#include "diag/diag.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>

namespace Diag {

// The log's share for lines that anything in radio range can cause. A device, or any number of
// invented ones, gets a few lines a period and all of them together a few more; what is held
// back is counted and told in one line before the next line let through, or when the budget
// ends. Memory is bounded by the number of devices it remembers. One thread only.
class LineBudget
{
public:
    struct Limits {
        int perDevice = 6; // lines of one device in a period
        int total = 60;    // lines of all devices in a period
        std::chrono::milliseconds period{std::chrono::minutes(1)};
        int devices = 256; // devices remembered; one more is held back until a period ends
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The log is not owned and outlives the budget. No clock: the steady clock.
    LineBudget(Log &log, Limits limits, Clock clock = {});
    // Tells what is still held back.
    ~LineBudget();
    LineBudget(const LineBudget &) = delete;
    LineBudget &operator=(const LineBudget &) = delete;

    // Writes the line unless this device or all of them have had their share of the period;
    // returns whether it did.
    bool write(const QString &device, const QString &line);

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        int used = 0;
    };
    bool admit(Window &window, int limit, std::chrono::steady_clock::time_point now) const;
    void tellHeldBack();

    Log &m_log;
    Limits m_limits;
    Clock m_clock;
    Window m_total;
    QHash<QString, Window> m_devices;
    qint64 m_heldBack = 0;
    QHash<QString, qint64> m_heldBackBy; // bounded like m_devices: only remembered devices count
    qint64 m_heldBackOthers = 0;         // lines of devices that could not be remembered
};

} // namespace Diag
