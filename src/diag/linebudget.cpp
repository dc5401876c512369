/*
 * Passes a line to the log only while its device's window and the window shared by all devices
 * both have room. write() finds or makes the device's window and lets admit() restart either one
 * whose period is over. Refused lines only raise counters, which tellHeldBack() turns into one
 * summary line before the next admitted line or at destruction.
 */
#include "diag/linebudget.h"

namespace Diag {

LineBudget::LineBudget(Log &log, Limits limits, Clock clock)
    : m_log(log), m_limits(limits), m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now))
{
    // The shared period runs from here, a device's from its first line, so the two need not end
    // together.
    m_total.start = m_clock();
}

LineBudget::~LineBudget()
{
    tellHeldBack();
}

bool LineBudget::admit(Window &window, int limit, std::chrono::steady_clock::time_point now) const
{
    if (now - window.start >= m_limits.period) {
        window.start = now;
        window.used = 0;
    }
    return window.used < limit;
}

bool LineBudget::write(const QString &device, const QString &line)
{
    const auto now = m_clock();
    auto found = m_devices.find(device);
    if (found == m_devices.end()) {
        if (m_devices.size() >= m_limits.devices) {
            // Only devices whose period is over are forgotten: forgetting one still in its
            // period would give it a fresh share.
            for (auto it = m_devices.begin(); it != m_devices.end();) {
                // A device with lines not yet told stays, which keeps m_heldBackBy within the
                // remembered devices.
                if (now - it->start >= m_limits.period && !m_heldBackBy.contains(it.key()))
                    it = m_devices.erase(it);
                else
                    ++it;
            }
        }
        if (m_devices.size() >= m_limits.devices) {
            ++m_heldBack;
            ++m_heldBackOthers;
            return false;
        }
        found = m_devices.insert(device, Window{now, 0});
    }
    // Both windows are asked before either counts, so a refused line uses up no share. With the
    // defaults, ten devices at six lines each fill the 60, and an eleventh is held back.
    const bool deviceMay = admit(*found, m_limits.perDevice, now);
    const bool allMay = admit(m_total, m_limits.total, now);
    if (!deviceMay || !allMay) {
        ++m_heldBack;
        ++m_heldBackBy[device];
        return false;
    }
    ++found->used;
    ++m_total.used;
    // The summary goes ahead of the line and is not counted against the total.
    tellHeldBack();
    m_log.write(line);
    return true;
}

void LineBudget::tellHeldBack()
{
    if (m_heldBack == 0)
        return;
    // Devices that could not be remembered are not told apart, so their number is a floor.
    const QString devices = m_heldBackOthers > 0 ? QStringLiteral("%1 台以上").arg(m_heldBackBy.size() + 1)
                                                 : QStringLiteral("%1 台").arg(m_heldBackBy.size());
    m_log.write(QStringLiteral("日志限额  略去 %1 行，来自 %2设备（每台每 %3 秒至多 %4 行，共至多 %5 行）")
                    .arg(m_heldBack)
                    .arg(devices)
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_limits.period).count())
                    .arg(m_limits.perDevice)
                    .arg(m_limits.total));
    m_heldBack = 0;
    m_heldBackOthers = 0;
    m_heldBackBy.clear();
}

} // namespace Diag
