/*
 * Runs a small Wayland server on its own thread, with one seat whose keyboards are sent a chosen
 * keymap. start() sets the display up on the caller's thread and then leaves it to the loop
 * thread. The setters never touch the seat's state themselves: they queue a function with run(),
 * which wakes the loop through an eventfd, and onWake() carries it out there. settle() waits for
 * what was queued so far. Without a successful start() nothing runs the queued functions.
 */
#include "fakes/fakecompositor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-server.h>

struct FakeCompositor::State {
    wl_display *display = nullptr;
    QByteArray socket;
    std::thread thread;
    int wake = -1;
    wl_event_source *wakeSource = nullptr;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    // Linked into the display's listener list, and onClient() finds its State from this member's
    // address, so a State must not move while the display lives.
    wl_listener clientCreated{};

    // Touched by the compositor's thread only.
    Keymap keymap{Keymap::noKeymap, {}};
    bool hasKeyboard = true;
    std::vector<wl_resource *> seats;
    std::vector<wl_resource *> keyboards;

    // Changes asked from the test's thread, run on the compositor's.
    std::mutex mutex;
    std::condition_variable handled;
    std::vector<std::function<void()>> pending;
    // Both are guarded by mutex and only grow; settle() compares them.
    unsigned long asked = 0, done = 0;

    // The change is in the list before the eventfd is written, so the wake-up it causes cannot
    // miss it.
    void run(std::function<void()> change)
    {
        {
            std::lock_guard lock(mutex);
            pending.push_back(std::move(change));
            ++asked;
        }
        const uint64_t one = 1;
        (void)::write(wake, &one, sizeof one);
    }

    void sendKeymap(wl_resource *keyboard)
    {
        if (keymap.kind == Keymap::noKeymap) {
            // The event carries a descriptor even without a keymap, so an empty file goes along.
            // libwayland duplicates it when queueing the event, which is why it can be closed
            // right after.
            const int fd = ::memfd_create("nokeymap", MFD_CLOEXEC);
            wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_NO_KEYMAP, fd, 0);
            ::close(fd);
            return;
        }
        const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
        // The format wants NUL-terminated text, and the size counts the NUL: 10 bytes are
        // announced as 11, or as 65547 for shortFile.
        QByteArray content = keymap.content;
        content.append('\0');
        (void)::write(fd, content.constData(), size_t(content.size()));
        // A short file announced at its full size: reading past its end would fault.
        const uint32_t size = uint32_t(content.size()) + (keymap.kind == Keymap::shortFile ? 65536 : 0);
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        ::close(fd);
    }

    static State *of(wl_resource *resource) { return static_cast<State *>(wl_resource_get_user_data(resource)); }

    // Called as a resource is destroyed, so the setters never walk over a dangling pointer.
    static void forget(std::vector<wl_resource *> &list, wl_resource *resource) { std::erase(list, resource); }

    // Destroying the resource runs keyboardGone(), the same path as when the client disconnects.
    static void keyboardRelease(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }
    static void keyboardGone(wl_resource *resource) { forget(of(resource)->keyboards, resource); }
    static constexpr struct wl_keyboard_interface keyboardImplementation {
        keyboardRelease
    };

    // The seat never announces a pointer or touch, but libwayland aborts on a request whose table
    // entry is null.
    static void getPointer(wl_client *, wl_resource *, uint32_t) {}
    static void getTouch(wl_client *, wl_resource *, uint32_t) {}
    static void seatRelease(wl_client *, wl_resource *resource) { wl_resource_destroy(resource); }
    static void getKeyboard(wl_client *client, wl_resource *seat, uint32_t id)
    {
        State *self = of(seat);
        wl_resource *keyboard = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
        wl_resource_set_implementation(keyboard, &keyboardImplementation, self, keyboardGone);
        self->keyboards.push_back(keyboard);
        self->sendKeymap(keyboard);
    }
    // The entries are positional and follow the order of requests in wl_seat.
    static constexpr struct wl_seat_interface seatImplementation {
        getPointer, getKeyboard, getTouch, seatRelease
    };

    static void seatGone(wl_resource *resource) { forget(of(resource)->seats, resource); }

    // Each bind adds a seat of its own. The capabilities go out at once, as clients wait for them
    // before they ask for a keyboard.
    static void bindSeat(wl_client *client, void *data, uint32_t version, uint32_t id)
    {
        auto *self = static_cast<State *>(data);
        wl_resource *seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
        wl_resource_set_implementation(seat, &seatImplementation, self, seatGone);
        self->seats.push_back(seat);
        wl_seat_send_capabilities(seat, self->hasKeyboard ? WL_SEAT_CAPABILITY_KEYBOARD : 0);
    }

    static void onClient(wl_listener *listener, void *)
    {
        State *self = wl_container_of(listener, self, clientCreated);
        ++self->connections;
    }

    // Reading resets the eventfd's counter, and several writes can merge into one wake-up, so the
    // whole list is taken each time.
    static int onWake(int fd, uint32_t, void *data)
    {
        auto *self = static_cast<State *>(data);
        uint64_t count = 0;
        (void)::read(fd, &count, sizeof count);
        std::vector<std::function<void()>> changes;
        {
            std::lock_guard lock(self->mutex);
            // Taken under the lock but run outside it, so run() on the test's thread is not held
            // up by the changes.
            changes.swap(self->pending);
        }
        for (auto &change : changes)
            change();
        // Flushed before the changes count as done, so that settle() does not return with their
        // events still unflushed.
        wl_display_flush_clients(self->display);
        {
            std::lock_guard lock(self->mutex);
            self->done += changes.size();
        }
        self->handled.notify_all();
        return 0;
    }
};

FakeCompositor::FakeCompositor() : m_state(std::make_unique<State>()) {}

FakeCompositor::~FakeCompositor()
{
    State &s = *m_state;
    // The empty change wakes the loop, which then sees stopping without sitting out its 100 ms
    // timeout. The join comes before the teardown because the display must not be used from two
    // threads.
    if (s.thread.joinable()) {
        s.stopping = true;
        s.run([] {});
        s.thread.join();
    }
    // The source goes first, as it belongs to the event loop that dies with the display.
    if (s.wakeSource)
        wl_event_source_remove(s.wakeSource);
    if (s.display) {
        // This runs seatGone() and keyboardGone(), which still need the lists in State.
        wl_display_destroy_clients(s.display);
        wl_display_destroy(s.display);
    }
    if (s.wake >= 0)
        ::close(s.wake);
}

bool FakeCompositor::start()
{
    State &s = *m_state;
    s.display = wl_display_create();
    const char *name = s.display ? wl_display_add_socket_auto(s.display) : nullptr;
    // The destructor cleans up a display left by a failed start.
    if (!name)
        return false;
    s.socket = name;
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wl_event_loop *loop = wl_display_get_event_loop(s.display);
    s.wakeSource = wl_event_loop_add_fd(loop, s.wake, WL_EVENT_READABLE, State::onWake, &s);
    s.clientCreated.notify = State::onClient;
    wl_display_add_client_created_listener(s.display, &s.clientCreated);
    // Version 5 is the one that brought the seat's release request.
    wl_global_create(s.display, &wl_seat_interface, 5, &s, State::bindSeat);
    // Started last, since the setup above uses the display without a lock.
    s.thread = std::thread([&s, loop] {
        while (!s.stopping) {
            wl_event_loop_dispatch(loop, 100);
            wl_display_flush_clients(s.display);
        }
    });
    return true;
}

QByteArray FakeCompositor::socketName() const
{
    return m_state->socket;
}

void FakeCompositor::setKeymap(const Keymap &keymap)
{
    State &s = *m_state;
    // The keymap is captured by value: the caller's may be gone when this runs.
    s.run([&s, keymap] {
        s.keymap = keymap;
        for (wl_resource *keyboard : s.keyboards)
            s.sendKeymap(keyboard);
    });
}

void FakeCompositor::setHasKeyboard(bool hasKeyboard)
{
    State &s = *m_state;
    // Keyboards already handed out stay in their list and still get later keymaps.
    s.run([&s, hasKeyboard] {
        s.hasKeyboard = hasKeyboard;
        for (wl_resource *seat : s.seats)
            wl_seat_send_capabilities(seat, hasKeyboard ? WL_SEAT_CAPABILITY_KEYBOARD : 0);
    });
}

int FakeCompositor::connections() const
{
    return m_state->connections;
}

// The target is fixed on entry: with 3 asked and 1 done it waits for done to reach 3, whatever is
// queued meanwhile. False means that 30 seconds were not enough.
bool FakeCompositor::settle()
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    const unsigned long target = s.asked;
    return s.handled.wait_for(lock, std::chrono::seconds(30), [&] { return s.done >= target; });
}
