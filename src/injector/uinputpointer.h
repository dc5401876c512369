#pragma once

#include "injector/injectorplatform.h"

#include <chrono>
#include <memory>

struct libevdev_uinput;

namespace KeyInjector {

// The uinput route for the pointer: a virtual mouse of the program's own that only ever moves.
// It carries buttons it never presses, because the desktop's input stack takes a device with
// relative axes for a mouse only when it has them. Made once, kept for the life of the process.
class UinputPointer
{
public:
    UinputPointer() = default;
    ~UinputPointer();
    UinputPointer(const UinputPointer &) = delete;
    UinputPointer &operator=(const UinputPointer &) = delete;

    bool exists() const { return m_device != nullptr; }
    bool create();
    // The desktop has not seen a device this young yet.
    bool warmingUp() const;

    std::unique_ptr<PointerSource> createPointerSource();
    // One motion, reported at once.
    void move(int dx, int dy);

private:
    libevdev_uinput *m_device = nullptr;
    std::chrono::steady_clock::time_point m_createdAt;
};

} // namespace KeyInjector
