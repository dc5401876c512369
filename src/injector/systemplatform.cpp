#include "injector/systemplatform.h"

#include <array>
#include <chrono>
#include <utility>

#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace KeyInjector {

namespace {

constexpr const char uinputPath[] = "/dev/uinput";

// A fresh virtual keyboard goes unseen until the desktop has opened it; presses written
// before then are lost, so a device younger than this leaves them to XTEST where it can.
constexpr std::chrono::milliseconds uinputWarmUp{800};

struct KeyRoute
{
    KeyCode key;
    unsigned int evdevCode;
    KeySym keysym;
};

constexpr std::array<KeyRoute, 3> keyRoutes{{
    {rightArrow, KEY_RIGHT, XK_Right},
    {leftArrow, KEY_LEFT, XK_Left},
    {escape, KEY_ESC, XK_Escape},
}};

struct ModifierRoute
{
    EventFlags flag;
    unsigned int evdevCode;
    KeySym keysym;
};

constexpr std::array<ModifierRoute, 4> modifierRoutes{{
    {flagShift, KEY_LEFTSHIFT, XK_Shift_L},
    {flagControl, KEY_LEFTCTRL, XK_Control_L},
    {flagAlternate, KEY_LEFTALT, XK_Alt_L},
    {flagCommand, KEY_LEFTMETA, XK_Super_L},
}};

const KeyRoute *routeFor(KeyCode key)
{
    for (const KeyRoute &route : keyRoutes) {
        if (route.key == key)
            return &route;
    }
    return nullptr;
}

// ---- X11 ------------------------------------------------------------------------------

// Xlib's error handlers are process-wide and its defaults end the process. Ours swallow what
// concerns our own connection and pass everything else to whoever was installed before.
Display *g_ourDisplay = nullptr;
bool g_ourDisplayBroken = false;
XIOErrorHandler g_previousIoHandler = nullptr;
XErrorHandler g_previousErrorHandler = nullptr;

int onIoError(Display *display)
{
    if (display == g_ourDisplay) {
        g_ourDisplayBroken = true;
        return 0;
    }
    return g_previousIoHandler ? g_previousIoHandler(display) : 0;
}

void onIoErrorExit(Display *, void *)
{
    // Returning instead of exiting leaves the connection marked dead; it is dropped at the
    // next read.
    g_ourDisplayBroken = true;
}

int onError(Display *display, XErrorEvent *event)
{
    if (display == g_ourDisplay)
        return 0;
    return g_previousErrorHandler ? g_previousErrorHandler(display, event) : 0;
}

// Another library (Qt's X11 support, for one) may install its handlers after ours; taking the
// slot back at every use keeps the chain intact without losing theirs.
void claimErrorHandlers()
{
    const XIOErrorHandler io = XSetIOErrorHandler(onIoError);
    if (io != onIoError)
        g_previousIoHandler = io;
    const XErrorHandler error = XSetErrorHandler(onError);
    if (error != onError)
        g_previousErrorHandler = error;
}

class XConnection
{
public:
    ~XConnection() { drop(); }

    // Reachable with XTEST, reusing the kept connection while the server is there.
    bool usable()
    {
        if (m_display) {
            claimErrorHandlers();
            readPending();
            if (g_ourDisplayBroken)
                drop();
        }
        if (!m_display)
            connect();
        return m_display != nullptr;
    }

    Display *display() const { return m_display; }

    // Looked up once per keymap: a lookup walks the whole map, and every press needs two.
    ::KeyCode keycode(KeySym keysym) const
    {
        for (const auto &[sym, code] : m_keycodes) {
            if (sym == keysym)
                return code;
        }
        return 0;
    }

private:
    void connect()
    {
        claimErrorHandlers();
        Display *display = XOpenDisplay(nullptr);
        if (!display)
            return;
        g_ourDisplay = display;
        g_ourDisplayBroken = false;
        XSetIOErrorExitHandler(display, onIoErrorExit, nullptr);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) || g_ourDisplayBroken) {
            m_display = display;
            drop();
            return;
        }
        // Our presses still go through while another client holds a server grab.
        XTestGrabControl(display, True);
        m_display = display;
        learnKeycodes();
    }

    void learnKeycodes()
    {
        size_t i = 0;
        for (const KeyRoute &route : keyRoutes)
            m_keycodes[i++] = {route.keysym, XKeysymToKeycode(m_display, route.keysym)};
        for (const ModifierRoute &modifier : modifierRoutes)
            m_keycodes[i++] = {modifier.keysym, XKeysymToKeycode(m_display, modifier.keysym)};
    }

    // The server sends MappingNotify to every client unasked, and a hang-up shows as readable:
    // reading here keeps the keymap current and notices a server that went away.
    void readPending()
    {
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0)
            return;
        bool remapped = false;
        while (!g_ourDisplayBroken && XEventsQueued(m_display, QueuedAfterReading) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                remapped = true;
            }
        }
        if (remapped && !g_ourDisplayBroken)
            learnKeycodes();
    }

    void drop()
    {
        if (!m_display)
            return;
        XCloseDisplay(m_display);
        m_display = nullptr;
        g_ourDisplay = nullptr;
        g_ourDisplayBroken = false;
    }

    Display *m_display = nullptr;
    std::array<std::pair<KeySym, ::KeyCode>, keyRoutes.size() + modifierRoutes.size()> m_keycodes{};
};

// A server that dies between the read and the press makes the write raise SIGPIPE, which
// would end the process. It is held back on this thread while the press is written, and one
// that this press raised is taken off again.
class SigpipeHold
{
public:
    SigpipeHold()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        sigpending(&pending);
        m_alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    }

    ~SigpipeHold()
    {
        if (!m_alreadyPending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec now{};
                sigtimedwait(&m_pipe, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

    SigpipeHold(const SigpipeHold &) = delete;
    SigpipeHold &operator=(const SigpipeHold &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_alreadyPending = false;
};

class XTestSource final : public EventSource
{
public:
    explicit XTestSource(XConnection &connection) : m_connection(connection) {}

    // Both events of a press leave in one write when the press is done with its source.
    ~XTestSource() override { XFlush(m_connection.display()); }

    std::optional<KeyEvent> keyboardEvent(KeyCode key, bool keyDown) override
    {
        const KeyRoute *route = routeFor(key);
        if (!route || m_connection.keycode(route->keysym) == 0)
            return std::nullopt;
        return KeyEvent{key, keyDown, 0};
    }

    void post(const KeyEvent &event) override
    {
        Display *display = m_connection.display();
        const ::KeyCode code = m_connection.keycode(routeFor(event.key)->keysym);
        if (event.keyDown) {
            pressModifiers(event.flags, True);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            pressModifiers(event.flags, False);
        }
    }

private:
    void pressModifiers(EventFlags flags, Bool press)
    {
        for (const ModifierRoute &modifier : modifierRoutes) {
            if (!(flags & modifier.flag))
                continue;
            if (const ::KeyCode code = m_connection.keycode(modifier.keysym))
                XTestFakeKeyEvent(m_connection.display(), code, press, CurrentTime);
        }
    }

    XConnection &m_connection;
    SigpipeHold m_sigpipeHold;
};

// ---- uinput ---------------------------------------------------------------------------

class VirtualKeyboard
{
public:
    ~VirtualKeyboard()
    {
        if (m_device)
            libevdev_uinput_destroy(m_device);
    }

    bool exists() const { return m_device != nullptr; }

    bool create()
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

    bool warmingUp() const { return std::chrono::steady_clock::now() - m_createdAt < uinputWarmUp; }

    void key(unsigned int code, bool down)
    {
        libevdev_uinput_write_event(m_device, EV_KEY, code, down ? 1 : 0);
        libevdev_uinput_write_event(m_device, EV_SYN, SYN_REPORT, 0);
    }

private:
    libevdev_uinput *m_device = nullptr;
    std::chrono::steady_clock::time_point m_createdAt;
};

class UinputSource final : public EventSource
{
public:
    explicit UinputSource(VirtualKeyboard &keyboard) : m_keyboard(keyboard) {}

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

    VirtualKeyboard &m_keyboard;
};

// ---- the layer ------------------------------------------------------------------------

class SystemPlatform final : public Platform
{
public:
    bool isTrusted() override
    {
        const bool trusted = ::access(uinputPath, W_OK) == 0;
        // The launch check reads this first, so a keyboard made here has long been seen by
        // the desktop when the first press comes.
        if (trusted && !m_keyboard.exists())
            m_keyboard.create();
        return trusted;
    }

    bool preflightPost() override { return m_x.usable(); }

    std::unique_ptr<EventSource> createEventSource(bool trusted, bool preflight) override
    {
        if (trusted && (m_keyboard.exists() || m_keyboard.create())) {
            if (!(m_keyboard.warmingUp() && preflight))
                return std::make_unique<UinputSource>(m_keyboard);
        }
        if (preflight && m_x.display())
            return std::make_unique<XTestSource>(m_x);
        return nullptr;
    }

private:
    VirtualKeyboard m_keyboard;
    XConnection m_x;
};

} // namespace

Platform &systemPlatform()
{
    // Never destroyed: the keyboard and the connection end with the process, and nothing at
    // exit has to wait on a server that may be gone.
    static SystemPlatform *const platform = new SystemPlatform;
    return *platform;
}

} // namespace KeyInjector
