// A plain X window that takes the keyboard focus, as a presentation program would, and prints
// every key it receives: the desktop test checks that the panel leaves the focus here.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const char *title = argc > 1 ? argv[1] : "flipmote-focus-probe";
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "focusprobe: no display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 40, 120, 400, 300, 0,
                                              BlackPixel(display, screen), 0xdde4ee);
    XStoreName(display, window, title);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, window, &hints);
    XSelectInput(display, window, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            std::printf("focused 0x%lx\n", window);
            std::fflush(stdout);
        } else if (event.type == KeyPress) {
            const KeySym sym = XLookupKeysym(&event.xkey, 0);
            const char *name = XKeysymToString(sym);
            std::printf("key %s\n", name ? name : "?");
            std::fflush(stdout);
        }
    }
}
