#include "injector/pointerpacer.h"

#include "injector/keyinjector.h"

#include <algorithm>

namespace KeyInjector {

PointerPacer::PointerPacer(Injector &injector, QObject *parent) : QObject(parent), m_injector(injector)
{
    m_frame.setSingleShot(true);
    m_frame.setTimerType(Qt::PreciseTimer);
    m_frame.setInterval(frame);
    connect(&m_frame, &QTimer::timeout, this, &PointerPacer::onFrame);
}

void PointerPacer::add(int dx, int dy)
{
    m_dx = std::clamp(m_dx + dx, -maxPerFrame, maxPerFrame);
    m_dy = std::clamp(m_dy + dy, -maxPerFrame, maxPerFrame);
    // A flood can keep the event loop too busy for the frame's timer; the frame still ends.
    if (m_frame.isActive() && std::chrono::steady_clock::now() - m_lastPost < frame)
        return;
    post();
    m_frame.start();
}

void PointerPacer::drop()
{
    m_dx = m_dy = 0;
    m_frame.stop();
}

void PointerPacer::onFrame()
{
    // A frame that gathered nothing ends the run; the next move goes out at once again.
    if (m_dx == 0 && m_dy == 0)
        return;
    post();
    m_frame.start();
}

void PointerPacer::post()
{
    if (m_dx == 0 && m_dy == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    const bool burst = !m_posted || now - m_lastPost >= RemoteExtra::pointerBurstGap;
    m_posted = true;
    m_lastPost = now;
    const int dx = m_dx, dy = m_dy;
    m_dx = m_dy = 0;
    m_injector.movePointer(dx, dy, burst);
}

} // namespace KeyInjector
