#pragma once

#include "injector/keys.h"

#include <QString>

#include <memory>
#include <optional>

// The narrow layer between the Injector's rules and the desktop that carries the keys.
// The program runs on the system layer (uinput, else XTEST); a test hands in its own.
namespace KeyInjector {

// One keyboard event as a source made it: the key in the program's own codes, its direction
// and the modifier flags it carries.
struct KeyEvent {
    KeyCode key = 0;
    bool keyDown = false;
    EventFlags flags = 0;
};

// The way a key leaves: the virtual keyboard reaches every program, XTEST only X11 programs.
enum class Route { uinput, xtest };

// A light handle for one press. Made and dropped by every tap; whatever is costly to set up
// (the virtual keyboard, the X connection) lives in the platform, not here.
class EventSource
{
public:
    virtual ~EventSource() = default;
    // Empty when this source has no key for the code.
    virtual std::optional<KeyEvent> keyboardEvent(KeyCode key, bool keyDown) = 0;
    // Why the last keyboardEvent came back empty, for the log (a letter the layout has no key
    // for); empty when the source has nothing to say.
    virtual QString refusal() const { return {}; }
    // For a letter, the Linux name of the key the layout in use types it with (KEY_Z for w on
    // AZERTY), so the log says what went out; empty for a layout-free key.
    virtual QString letterKeyName(KeyCode) { return {}; }
    virtual void post(const KeyEvent &event) = 0;
    virtual Route route() const = 0;
};

// A light handle for one pointer move, made and dropped like an EventSource.
class PointerSource
{
public:
    virtual ~PointerSource() = default;
    // Relative motion in pixels, as a mouse reports it.
    virtual void move(int dx, int dy) = 0;
};

class Platform
{
public:
    virtual ~Platform() = default;
    virtual bool isTrusted() = 0;
    virtual bool preflightPost() = 0;
    // Makes, ahead of the first press, a device the desktop needs time to take up; a layer
    // without one has nothing to make.
    virtual void prepareKeyboard() {}
    // The class of the window in front (the class part of X11's WM_CLASS); empty when the
    // layer cannot tell, as under Wayland.
    virtual QString frontWindowClass() { return {}; }
    // The reads just made choose the route: uinput when trusted, else XTEST.
    // Null when neither can post.
    virtual std::unique_ptr<EventSource> createEventSource(bool trusted, bool preflight) = 0;
    // The pointer's route, chosen by the same reads: a virtual mouse on uinput, else XTEST.
    virtual std::unique_ptr<PointerSource> createPointerSource(bool trusted, bool preflight) = 0;
};

// The system layer: uinput when /dev/uinput is writable, else XTEST on $DISPLAY. It holds the
// virtual keyboard and the X connection; the program makes one and keeps it for its life.
std::unique_ptr<Platform> makeSystemPlatform();

} // namespace KeyInjector
