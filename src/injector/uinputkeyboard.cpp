#include "injector/uinputkeyboard.h"

#include "injector/keylayout.h"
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

// A letter goes to whichever key types it in the layout in use, so the device has every key of
// a keyboard's main block, where layouts put letters, besides the program's own keys. Nothing
// beyond: no power or sleep key for the desktop to watch.
constexpr unsigned int lastMainBlockKey = KEY_102ND;

bool onDevice(unsigned int code)
{
    if (code >= KEY_ESC && code <= lastMainBlockKey)
        return true;
    for (const KeyRoute &route : keyRoutes) {
        if (route.evdevCode == code)
            return true;
    }
    for (const ModifierRoute &modifier : modifierRoutes) {
        if (modifier.evdevCode == code)
            return true;
    }
    return false;
}

class UinputSource final : public EventSource
{
public:
    UinputSource(UinputKeyboard &keyboard, KeyLayout &layout) : m_keyboard(keyboard), m_code(layout) {}

    std::optional<KeyEvent> keyboardEvent(KeyCode key, bool keyDown) override
    {
        const std::optional<unsigned int> code = m_code.code(key);
        if (!code)
            return std::nullopt;
        if (!onDevice(*code)) {
            m_beyondDevice = QStringLiteral("布局里打出这个字母的键（%1）不在虚拟键盘上").arg(*code);
            return std::nullopt;
        }
        return KeyEvent{key, keyDown, 0};
    }

    Route route() const override { return Route::uinput; }

    QString refusal() const override { return m_beyondDevice.isEmpty() ? m_code.refusal() : m_beyondDevice; }
    QString letterKeyName(KeyCode key) override { return m_code.letterKeyName(key); }

    void post(const KeyEvent &event) override
    {
        const unsigned int code = *m_code.code(event.key);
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
    PressCode m_code;
    QString m_beyondDevice;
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
    for (unsigned int code = KEY_ESC; code <= KEY_MAX; ++code) {
        if (onDevice(code))
            libevdev_enable_event_code(prototype, EV_KEY, code, nullptr);
    }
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

std::unique_ptr<EventSource> UinputKeyboard::createEventSource(KeyLayout &layout)
{
    return std::make_unique<UinputSource>(*this, layout);
}

void UinputKeyboard::key(unsigned int code, bool down)
{
    libevdev_uinput_write_event(m_device, EV_KEY, code, down ? 1 : 0);
    libevdev_uinput_write_event(m_device, EV_SYN, SYN_REPORT, 0);
}

} // namespace KeyInjector
