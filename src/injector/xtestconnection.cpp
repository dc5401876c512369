#include "injector/xtestconnection.h"

#include "injector/keylayout.h"

#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace KeyInjector {

namespace {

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
    XTestSource(XTestConnection &connection, KeyLayout &layout) : m_connection(connection), m_letter(layout) {}

    // Both events of a press leave in one write when the press is done with its source.
    ~XTestSource() override { XFlush(m_connection.display()); }

    std::optional<KeyEvent> keyboardEvent(KeyCode key, bool keyDown) override
    {
        if (!keycodeFor(key))
            return std::nullopt;
        return KeyEvent{key, keyDown, 0};
    }

    Route route() const override { return Route::xtest; }

    QString refusal() const override
    {
        return m_letter.refusal().isEmpty() ? QStringLiteral("X 服务器的键盘布局里没有这个键") : m_letter.refusal();
    }

    QString letterKeyName(KeyCode key) override { return m_letter.letterKeyName(key); }

    void post(const KeyEvent &event) override
    {
        Display *display = m_connection.display();
        const ::KeyCode code = keycodeFor(event.key);
        if (event.keyDown) {
            pressModifiers(event.flags, True);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        } else {
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            pressModifiers(event.flags, False);
        }
    }

private:
    // A letter is the key the layout types it with; any other key the one its keysym is on.
    // Zero when there is none.
    ::KeyCode keycodeFor(KeyCode key)
    {
        const KeyRoute *route = routeFor(key);
        if (!route)
            return 0;
        if (!isLetter(*route))
            return m_connection.keycode(route->keysym);
        const std::optional<unsigned int> code = m_letter.code(key);
        // X numbers a key eight above its evdev code and no higher than 255.
        return code && *code + 8 <= 255 ? ::KeyCode(*code + 8) : 0;
    }

    void pressModifiers(EventFlags flags, Bool press)
    {
        for (const ModifierRoute &modifier : modifierRoutes) {
            if (!(flags & modifier.flag))
                continue;
            if (const ::KeyCode code = m_connection.keycode(modifier.keysym))
                XTestFakeKeyEvent(m_connection.display(), code, press, CurrentTime);
        }
    }

    XTestConnection &m_connection;
    PressCode m_letter;
    SigpipeHold m_sigpipeHold;
};

class XTestPointerSource final : public PointerSource
{
public:
    explicit XTestPointerSource(XTestConnection &connection) : m_connection(connection) {}
    ~XTestPointerSource() override { XFlush(m_connection.display()); }

    void move(int dx, int dy) override { XTestFakeRelativeMotionEvent(m_connection.display(), dx, dy, CurrentTime); }

private:
    XTestConnection &m_connection;
    SigpipeHold m_sigpipeHold;
};

} // namespace

bool XTestConnection::usable()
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

::KeyCode XTestConnection::keycode(KeySym keysym) const
{
    for (const auto &[sym, code] : m_keycodes) {
        if (sym == keysym)
            return code;
    }
    return 0;
}

std::unique_ptr<EventSource> XTestConnection::createEventSource(KeyLayout &letters)
{
    if (!m_display)
        return nullptr;
    return std::make_unique<XTestSource>(*this, letters);
}

std::unique_ptr<PointerSource> XTestConnection::createPointerSource()
{
    if (!m_display)
        return nullptr;
    return std::make_unique<XTestPointerSource>(*this);
}

QString XTestConnection::activeWindowClass()
{
    if (!m_display)
        return {};
    const Atom active = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", True);
    if (active == None)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window window = None;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), active, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data)
            == Success
        && data) {
        if (type == XA_WINDOW && format == 32 && count == 1)
            window = *reinterpret_cast<Window *>(data);
        XFree(data);
    }
    if (window == None)
        return {};
    // A window gone meanwhile raises an error our handler swallows; the call then fails.
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(m_display, window, &hint))
        return {};
    const QString windowClass = hint.res_class ? QString::fromLocal8Bit(hint.res_class) : QString();
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return windowClass;
}

void XTestConnection::connect()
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

void XTestConnection::learnKeycodes()
{
    size_t i = 0;
    for (const KeyRoute &route : keyRoutes)
        m_keycodes[i++] = {route.keysym, XKeysymToKeycode(m_display, route.keysym)};
    for (const ModifierRoute &modifier : modifierRoutes)
        m_keycodes[i++] = {modifier.keysym, XKeysymToKeycode(m_display, modifier.keysym)};
}

// The server sends MappingNotify to every client unasked, and a hang-up shows as readable:
// reading here keeps the keymap current and notices a server that went away.
void XTestConnection::readPending()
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

void XTestConnection::drop()
{
    if (!m_display)
        return;
    XCloseDisplay(m_display);
    m_display = nullptr;
    g_ourDisplay = nullptr;
    g_ourDisplayBroken = false;
}

} // namespace KeyInjector
