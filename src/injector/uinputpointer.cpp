/*
 * Creates a virtual mouse through libevdev and writes relative motion to it. The source handed out
 * by createPointerSource keeps only a reference and passes each move on, so this object must
 * outlive it. A device has to exist before anything is moved, and create stamps the time that
 * warmingUp measures from.
 */
#include "injector/uinputpointer.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

namespace KeyInjector {

namespace {

// As for the keyboard: motion written before the desktop opened the device is lost.
constexpr std::chrono::milliseconds uinputWarmUp{800};

class UinputPointerSource final : public PointerSource
{
public:
    explicit UinputPointerSource(UinputPointer &pointer) : m_pointer(pointer) {}
    void move(int dx, int dy) override { m_pointer.move(dx, dy); }

private:
    UinputPointer &m_pointer;
};

} // namespace

UinputPointer::~UinputPointer()
{
    if (m_device)
        libevdev_uinput_destroy(m_device);
}

bool UinputPointer::create()
{
    libevdev *prototype = libevdev_new();
    if (!prototype)
        return false;
    libevdev_set_name(prototype, "Flipmote virtual pointer");
    libevdev_set_id_bustype(prototype, BUS_VIRTUAL);
    libevdev_enable_event_type(prototype, EV_REL);
    libevdev_enable_event_code(prototype, EV_REL, REL_X, nullptr);
    libevdev_enable_event_code(prototype, EV_REL, REL_Y, nullptr);
    libevdev_enable_event_type(prototype, EV_KEY);
    libevdev_enable_event_code(prototype, EV_KEY, BTN_LEFT, nullptr);
    libevdev_enable_event_code(prototype, EV_KEY, BTN_RIGHT, nullptr);
    libevdev_uinput *device = nullptr;
    // In managed mode libevdev opens /dev/uinput itself and closes it again on destroy. The
    // prototype is only a template and is freed whether or not this succeeds.
    const int result = libevdev_uinput_create_from_device(prototype, LIBEVDEV_UINPUT_OPEN_MANAGED, &device);
    libevdev_free(prototype);
    if (result != 0)
        return false;
    // Set only on success, so after a failure exists() stays false and a caller can try again.
    m_device = device;
    m_createdAt = std::chrono::steady_clock::now();
    return true;
}

bool UinputPointer::warmingUp() const
{
    return std::chrono::steady_clock::now() - m_createdAt < uinputWarmUp;
}

std::unique_ptr<PointerSource> UinputPointer::createPointerSource()
{
    return std::make_unique<UinputPointerSource>(*this);
}

void UinputPointer::move(int dx, int dy)
{
    if (dx)
        libevdev_uinput_write_event(m_device, EV_REL, REL_X, dx);
    if (dy)
        libevdev_uinput_write_event(m_device, EV_REL, REL_Y, dy);
    // The report closes both axes into one motion: move(5, 0) writes REL_X 5, then this.
    libevdev_uinput_write_event(m_device, EV_SYN, SYN_REPORT, 0);
}

} // namespace KeyInjector
