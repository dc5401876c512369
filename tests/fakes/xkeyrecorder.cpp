/*
 * Opens its own X connection and turns the key events queued there into plain records. The
 * connection has to be opened first, since reading events uses it unchecked. Both ways of reading
 * pull from the same event queue through one helper, so an event consumed by one is gone for the
 * other.
 */
#include "fakes/xkeyrecorder.h"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display *asDisplay(void *display)
{
    return static_cast<Display *>(display);
}

} // namespace

XKeyRecorder::~XKeyRecorder()
{
    if (m_display)
        XCloseDisplay(asDisplay(m_display));
}

bool XKeyRecorder::open(const QByteArray &display)
{
    Display *dpy = XOpenDisplay(display.constData());
    if (!dpy)
        return false;
    m_display = dpy;
    const int screen = DefaultScreen(dpy);
    const Window window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 200, 100, 0, BlackPixel(dpy, screen),
                                              WhitePixel(dpy, screen));
    m_window = window;
    XSelectInput(dpy, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapRaised(dpy, window);
    // Focusing a window that is not yet viewable is a BadMatch error in X, so the map must be
    // confirmed first.
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == MapNotify && event.xmap.window == window)
            break;
    }
    return focus();
}

bool XKeyRecorder::focus()
{
    auto *dpy = static_cast<Display *>(m_display);
    if (!dpy)
        return false;
    XRaiseWindow(dpy, m_window);
    XSetInputFocus(dpy, m_window, RevertToParent, CurrentTime);
    // Once this returns, the server has the focus set: other clients' input comes after it.
    XSync(dpy, False);
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focused, &revert);
    return focused == m_window;
}

bool XKeyRecorder::next(std::chrono::steady_clock::time_point deadline, Key *key)
{
    Display *dpy = asDisplay(m_display);
    for (;;) {
        // Events Xlib has already read no longer make the socket readable, so its queue is emptied
        // before polling.
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;
            // Index 0 ignores modifiers: Shift+A gives "a" with shift set. The state is the one
            // before the event, so pressing Shift itself records shift as false.
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char *name = XKeysymToString(sym);
            key->press = event.type == KeyPress;
            key->keysym = QString::fromLatin1(name ? name : "?");
            key->shift = event.xkey.state & ShiftMask;
            return true;
        }
        // Truncates to whole milliseconds, so 0.9 ms left counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, int(left.count()));
    }
}

std::vector<XKeyRecorder::Key> XKeyRecorder::take(int count, std::chrono::milliseconds timeout)
{
    std::vector<Key> keys;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Key key;
    // The deadline is shared: with a 500 ms timeout, a first key after 400 ms leaves 100 ms for
    // the rest.
    while (int(keys.size()) < count && next(deadline, &key))
        keys.push_back(key);
    return keys;
}

bool XKeyRecorder::waitForPress(std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point *arrival)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Key key;
    // Releases seen before the press are discarded.
    while (next(deadline, &key)) {
        if (key.press) {
            *arrival = std::chrono::steady_clock::now();
            return true;
        }
    }
    return false;
}
