#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace KeyInjector {

class Injector;

// Pointer moves arrive as fast as a remote writes them; the cursor needs them no faster than a
// screen shows them. The first move after a pause goes out at once; later ones add up and leave
// together once a frame. What adds up is capped, so a flood of writes never holds more than one
// frame's worth of motion, and costs a sum, not a queue. Main thread only.
class PointerPacer final : public QObject
{
    Q_OBJECT

public:
    // The injector is not owned and outlives the pacer.
    explicit PointerPacer(Injector &injector, QObject *parent = nullptr);

    void add(int dx, int dy);
    // Motion gathered and not yet sent is never sent: the screen is no longer ours to move on.
    void drop();

    static constexpr std::chrono::milliseconds frame{16};
    // Per axis and frame: more than a hand moves a pointer in a sixtieth of a second.
    static constexpr int maxPerFrame = 400;

private:
    void post();
    void onFrame();

    Injector &m_injector;
    QTimer m_frame;
    int m_dx = 0;
    int m_dy = 0;
    bool m_posted = false;
    std::chrono::steady_clock::time_point m_lastPost;
};

} // namespace KeyInjector
