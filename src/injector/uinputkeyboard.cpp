#include "injector/uinputkeyboard.h"

#include "injector/keyroutes.h"

#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

namespace KeyInjector {

namespace {

constexpr const char uinputPath[] = "/dev/uinput";

// A fresh virtual keyboard goes unseen until the desktop has opened it; presses written
// before then are lost, so a device younger than this leaves them to XTEST where it can.
constexpr std::chrono::milliseconds uinputWarmUp{800};

class UinputSource final : public EventSource
{
public:
    explicit UinputSource(UinputKeyboard &keyboard) : m_keyboard(keyboard) {}

    std::optional<KeyEvent> keyboardEvent(KeyCode key, bool keyDown) override
    {
        if (!routeFor(key))
            return std::nullopt;
        return KeyEvent{key, keyDown, 0};
    }

    void post(const KeyEvent &event) override
    {
        const unsigned int code = routeFor(event.key)->evdevCode;
        if (event.keyDown) {
            pressModifiers(event.flags, true);
            m_keyboard.key(code, true);
        } else {
            m_keyboard.key(code, false);
            pressModifiers(event.flags, false);
        }
    }

private:
    void pressModifiers(EventFlags flags, bool down)
    {
        for (const ModifierRoute &modifier : modifierRoutes) {
            if (flags & modifier.flag)
                m_keyboard.key(modifier.evdevCode, down);
        }
    }

    UinputKeyboard &m_keyboard;
};

} // namespace

UinputKeyboard::~UinputKeyboard()
{
    if (m_device)
        libevdev_uinput_destroy(m_device);
}

bool UinputKeyboard::writable()
{
    return ::access(uinputPath, W_OK) == 0;
}

bool UinputKeyboard::create()
{
    libevdev *prototype = libevdev_new();
    if (!prototype)
        return false;
    libevdev_set_name(prototype, "Flipmote virtual keyboard");
    libevdev_set_id_bustype(prototype, BUS_VIRTUAL);
    libevdev_enable_event_type(prototype, EV_KEY);
    for (const KeyRoute &route : keyRoutes)
        libevdev_enable_event_code(prototype, EV_KEY, route.evdevCode, nullptr);
    for (const ModifierRoute &modifier : modifierRoutes)
        libevdev_enable_event_code(prototype, EV_KEY, modifier.evdevCode, nullptr);
    libevdev_uinput *device = nullptr;
    const int result = libevdev_uinput_create_from_device(prototype, LIBEVDEV_UINPUT_OPEN_MANAGED, &device);
    libevdev_free(prototype);
    if (result != 0)
        return false;
    m_device = device;
    m_createdAt = std::chrono::steady_clock::now();
    return true;
}

bool UinputKeyboard::warmingUp() const
{
    return std::chrono::steady_clock::now() - m_createdAt < uinputWarmUp;
}

std::unique_ptr<EventSource> UinputKeyboard::createEventSource()
{
    return std::make_unique<UinputSource>(*this);
}

void UinputKeyboard::key(unsigned int code, bool down)
{
    libevdev_uinput_write_event(m_device, EV_KEY, code, down ? 1 : 0);
    libevdev_uinput_write_event(m_device, EV_SYN, SYN_REPORT, 0);
}

} // namespace KeyInjector
