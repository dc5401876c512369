#include "injector/injectorplatform.h"
#include "injector/sessionlayout.h"
#include "injector/uinputkeyboard.h"
#include "injector/uinputpointer.h"
#include "injector/waylandlayout.h"
#include "injector/xserverlayout.h"
#include "injector/xtestconnection.h"

namespace KeyInjector {

namespace {

// The choice between the routes: the virtual keyboard when /dev/uinput is writable and the
// desktop has had time to see it, else XTEST on $DISPLAY.
class SystemPlatform final : public Platform
{
public:
    bool isTrusted() override { return UinputKeyboard::writable(); }

    bool preflightPost() override { return m_x.usable(); }

    void prepareKeyboard() override
    {
        if (!UinputKeyboard::writable())
            return;
        if (!m_keyboard.exists())
            m_keyboard.create();
        if (!m_pointer.exists())
            m_pointer.create();
    }

    QString frontWindowClass() override
    {
        // Under Wayland the X server sees only the programs that run through it, and the
        // window in front may be none of them.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !m_x.usable())
            return {};
        return m_x.activeWindowClass();
    }

    std::unique_ptr<EventSource> createEventSource(bool trusted, bool preflight) override
    {
        if (trusted && (m_keyboard.exists() || m_keyboard.create())) {
            if (!(m_keyboard.warmingUp() && preflight))
                return m_keyboard.createEventSource(uinputLayout(preflight));
        }
        if (preflight)
            return m_x.createEventSource(m_xLayout);
        return nullptr;
    }

    std::unique_ptr<PointerSource> createPointerSource(bool trusted, bool preflight) override
    {
        if (trusted && (m_pointer.exists() || m_pointer.create())) {
            if (!(m_pointer.warmingUp() && preflight))
                return m_pointer.createPointerSource();
        }
        if (preflight)
            return m_x.createPointerSource();
        return nullptr;
    }

private:
    // The raw codes of the virtual keyboard become letters in whoever reads the device: a
    // Wayland compositor where there is one, else the X server. Without either the Wayland
    // layer hands over to the session's settings.
    KeyLayout &uinputLayout(bool xReachable)
    {
        if (xReachable && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return m_xLayout;
        return m_waylandLayout;
    }

    UinputKeyboard m_keyboard;
    UinputPointer m_pointer;
    XTestConnection m_x;
    XServerLayout m_xLayout{m_x};
    SessionLayout m_sessionLayout;
    WaylandLayout m_waylandLayout{m_sessionLayout};
};

} // namespace

std::unique_ptr<Platform> makeSystemPlatform()
{
    return std::make_unique<SystemPlatform>();
}

} // namespace KeyInjector
