#pragma once

#include "injector/injectorplatform.h"

#include <chrono>
#include <memory>

struct libevdev_uinput;

namespace KeyInjector {

class KeyLayout;

// The uinput route: a virtual keyboard of the program's own, made once and kept for the life
// of the process.
class UinputKeyboard
{
public:
    UinputKeyboard() = default;
    ~UinputKeyboard();
    UinputKeyboard(const UinputKeyboard &) = delete;
    UinputKeyboard &operator=(const UinputKeyboard &) = delete;

    // /dev/uinput can be opened for writing.
    static bool writable();

    bool exists() const { return m_device != nullptr; }
    bool create();
    // The desktop has not seen a device this young yet.
    bool warmingUp() const;

    // Letters are pressed where layout has them.
    std::unique_ptr<EventSource> createEventSource(KeyLayout &layout);
    // One key event in evdev codes, reported at once.
    void key(unsigned int code, bool down);

private:
    libevdev_uinput *m_device = nullptr;
    std::chrono::steady_clock::time_point m_createdAt;
};

} // namespace KeyInjector
