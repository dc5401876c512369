/*
 * Asks the Wayland compositor for its keymap and finds letters in it. The first letterKey call
 * connects a Client, which binds a seat and its keyboard and stores the keymap its listeners
 * receive; later calls first take in whatever has arrived since. Events are dispatched only inside
 * connect and readSent, on the calling thread, so the stored state changes only there. A client
 * whose connection failed is thrown away and a new one tried within the same call.
 */
#include "injector/waylandlayout.h"

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace KeyInjector {

namespace {

using Clock = std::chrono::steady_clock;

// A compositor that does not answer must not hold a press up for long.
constexpr std::chrono::milliseconds answerTime{1000};
// A keymap is tens of kilobytes; one past this is not read.
constexpr uint32_t maxKeymapSize = 4 * 1024 * 1024;

const QString where = QStringLiteral("Wayland 合成器的键盘布局");

} // namespace

struct WaylandLayout::Client {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    // The registry's number for the bound seat; onGlobalRemove gets only this number to tell which
    // global went.
    uint32_t seatName = 0;
    wl_keyboard *keyboard = nullptr;
    xkb_context *context = nullptr;
    // What the compositor last sent: nothing yet (or "no keymap"), a keymap, or one that
    // could not be read, with why.
    bool keymapSent = false;
    xkb_keymap *keymap = nullptr;
    QString keymapFault;
    uint32_t group = 0;
    // A keyboard was just requested and its keymap is still on the way, so one more roundtrip is
    // needed before the keymap can be relied on.
    bool keyboardAsked = false;

    Client() : context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES))
    {
        if (context)
            xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    }

    ~Client()
    {
        // Proxies go before the display they belong to, the keyboard before its seat.
        dropKeyboard();
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
        xkb_context_unref(context);
    }

    // The listeners hold this object's address as their data, so it must stay where it was built.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connect()
    {
        // With the variable unset, wl_display_connect would go on to try the default socket name.
        if (!context || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return false;
        display = wl_display_connect(nullptr);
        if (!display)
            return false;
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &registryListener, this);
        // The globals, then the seat's capabilities, then the keyboard's keymap.
        const Clock::time_point deadline = Clock::now() + answerTime;
        // The three share one deadline: if the first takes 900 ms, the other two have 100 ms
        // between them.
        const bool answered = roundtrip(deadline) && roundtrip(deadline) && roundtrip(deadline);
        keyboardAsked = false;
        return answered;
    }

    // Takes what the compositor sent since the last press, a new keymap among it, without
    // waiting; a keyboard that came back meanwhile is asked for its keymap before the letter is
    // looked up. False when the connection is gone.
    bool readSent()
    {
        if (!pump(0))
            return false;
        if (!keyboardAsked)
            return true;
        // Cleared before the roundtrip, so a keyboard requested during it sets the flag again for
        // the next press.
        keyboardAsked = false;
        return roundtrip(Clock::now() + answerTime);
    }

private:
    // Waits up to timeoutMs for events, reads them and runs their listeners. Running out of time
    // is no failure; false means an error on the connection.
    bool pump(int timeoutMs)
    {
        // Preparing to read fails while events are still queued, so those are dispatched first.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        // EAGAIN means the socket is full; what is unsent stays buffered. From here on the
        // prepared read must end in either a cancel or a read.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeoutMs);
        if (ready <= 0) {
            wl_display_cancel_read(display);
            return ready == 0;
        }
        if (wl_display_read_events(display) < 0)
            return false;
        return wl_display_dispatch_pending(display) >= 0;
    }

    bool roundtrip(Clock::time_point deadline)
    {
        // The callback writes to this local, so it must be gone before the function returns:
        // onSyncDone destroys it when answered, the failure path below when not.
        bool done = false;
        wl_callback *callback = wl_display_sync(display);
        wl_callback_add_listener(callback, &syncListener, &done);
        while (!done) {
            // Rounds down, so with 0.6 ms left it gives 0 and the wait ends here.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || !pump(int(left.count()))) {
                // Its answer, if it ever comes, finds the proxy gone and is dropped.
                wl_callback_destroy(callback);
                return false;
            }
        }
        return true;
    }

    // Back to the state before any keymap came, in which letterKey turns to the fallback.
    void dropKeymap()
    {
        xkb_keymap_unref(keymap);
        keymap = nullptr;
        keymapSent = false;
        keymapFault.clear();
        group = 0;
    }

    void dropKeyboard()
    {
        dropKeymap();
        if (!keyboard)
            return;
        // Older compositors do not know the release request; for them only the local proxy is
        // destroyed.
        if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(keyboard);
        else
            wl_keyboard_destroy(keyboard);
        keyboard = nullptr;
    }

    // Owns fd and closes it on each path. Whatever was held before is dropped first, so a bad
    // keymap never leaves the old one in use.
    void takeKeymap(uint32_t format, int fd, uint32_t size)
    {
        dropKeymap();
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_NO_KEYMAP) {
            ::close(fd);
            return;
        }
        // Set before the keymap is read, so one that fails leads to a refusal with keymapFault and
        // not to the fallback.
        keymapSent = true;
        struct stat file {};
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
            keymapFault = where + QStringLiteral("格式不认识（%1）").arg(format);
        } else if (size == 0 || size > maxKeymapSize || ::fstat(fd, &file) != 0 || file.st_size < off_t(size)) {
            // Mapping past a file's end would fault on the first read.
            keymapFault = where + QStringLiteral("读不出来（大小 %1 字节）").arg(size);
        } else if (void *mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); mapped == MAP_FAILED) {
            keymapFault = where + QStringLiteral("读不出来（映射失败）");
        } else {
            const char *text = static_cast<const char *>(mapped);
            // The size counts the terminating NUL; strnlen stops there, or at size if there is
            // none. Parsing is finished before the mapping goes away.
            keymap = xkb_keymap_new_from_buffer(context, text, strnlen(text, size), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
            ::munmap(mapped, size);
            if (!keymap)
                keymapFault = where + QStringLiteral("无法解析");
        }
        ::close(fd);
    }

    static void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *self = static_cast<Client *>(data);
        if (self->seat || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        // Binding above the offered version is a protocol error, and the keyboard listener covers
        // events up to version 4: an offer of 7 binds 4, an offer of 2 binds 2.
        self->seat =
            static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 4u)));
        self->seatName = name;
        wl_seat_add_listener(self->seat, &seatListener, self);
    }

    static void onGlobalRemove(void *data, wl_registry *, uint32_t name)
    {
        auto *self = static_cast<Client *>(data);
        if (!self->seat || name != self->seatName)
            return;
        self->dropKeyboard();
        wl_seat_destroy(self->seat);
        // With no seat held, onGlobal can take the next one announced.
        self->seat = nullptr;
    }

    static void onCapabilities(void *data, wl_seat *seat, uint32_t capabilities)
    {
        // Sent again at each change of capabilities. A keyboard already held is kept; a lost one
        // takes its keymap along.
        auto *self = static_cast<Client *>(data);
        const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (hasKeyboard && !self->keyboard) {
            self->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard, &keyboardListener, self);
            self->keyboardAsked = true;
        } else if (!hasKeyboard) {
            self->dropKeyboard();
        }
    }

    static void onSeatName(void *, wl_seat *, const char *) {}

    static void onKeymap(void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size)
    {
        static_cast<Client *>(data)->takeKeymap(format, fd, size);
    }

    // libwayland aborts on an event whose listener entry is null, so unused events need empty
    // handlers too.
    static void onEnter(void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {}
    static void onLeave(void *, wl_keyboard *, uint32_t, wl_surface *) {}
    static void onKey(void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {}

    // Sent only while one of our surfaces has the focus, which is never: the group stays the
    // first unless a compositor shares it anyway.
    static void onModifiers(void *data, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group)
    {
        static_cast<Client *>(data)->group = group;
    }

    static void onRepeatInfo(void *, wl_keyboard *, int32_t, int32_t) {}

    static void onSyncDone(void *data, wl_callback *callback, uint32_t)
    {
        *static_cast<bool *>(data) = true;
        wl_callback_destroy(callback);
    }

    // libwayland keeps the pointer to a listener, not a copy, so these are static.
    static constexpr wl_registry_listener registryListener{onGlobal, onGlobalRemove};
    static constexpr wl_seat_listener seatListener{onCapabilities, onSeatName};
    static constexpr wl_keyboard_listener keyboardListener{onKeymap, onEnter,     onLeave,
                                                           onKey,    onModifiers, onRepeatInfo};
    static constexpr wl_callback_listener syncListener{onSyncDone};
};

WaylandLayout::WaylandLayout(KeyLayout &fallback) : m_fallback(fallback) {}

WaylandLayout::~WaylandLayout() = default;

LetterKey WaylandLayout::letterKey(unsigned long letter)
{
    if (m_client && !m_client->readSent())
        m_client.reset();
    if (!m_client) {
        auto client = std::make_unique<Client>();
        // A client that fails to connect is destroyed at the end of this block, and the next
        // letter starts over.
        if (client->connect())
            m_client = std::move(client);
    }
    if (!m_client || !m_client->keymapSent)
        return m_fallback.letterKey(letter);
    if (!m_client->keymap)
        return {std::nullopt, m_client->keymapFault};
    return letterKeyIn(m_client->keymap, m_client->group, letter, where);
}

} // namespace KeyInjector
