#include "bluez/bluezbus.h"

#include <QDBusMetaType>

#include <mutex>

namespace Bluez {

Q_LOGGING_CATEGORY(lcBluez, "flipmote.bluez")

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
    });
}

QString normalizedAddress(const QString &text)
{
    if (text.size() != 17)
        return {};
    for (int i = 0; i < 17; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (i % 3 == 2 ? c != u':' : !hex)
            return {};
    }
    return text.toUpper();
}

} // namespace Bluez
