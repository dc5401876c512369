/*
 * Registers the D-Bus container types and converts raw BlueZ property values into the forms the
 * back end keeps and compares. The conversions hold no state and answer unusable input with an
 * empty or unknown value.
 */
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
    // Six pairs of hex digits and five colons make 17 characters. The colons sit at 2, 5, 8, 11
    // and 14, where i % 3 is 2.
    for (int i = 0; i < 17; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (i % 3 == 2 ? c != u':' : !hex)
            return {};
    }
    return text.toUpper();
}

QString deviceName(const QVariant &value)
{
    QString name;
    if (value.metaType() == QMetaType::fromType<QString>())
        name = value.toString();
    else if (value.metaType() == QMetaType::fromType<QByteArray>())
        name = QString::fromUtf8(value.toByteArray());
    // Counted as UTF-8 would encode it: a pair of surrogates takes 4 bytes; a lone one, which
    // has no encoding of its own, is counted as the 3 of its replacement.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        const char16_t c = name.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype width = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        // Cuts before the character that would cross the limit: with 247 bytes counted, one of 2
        // bytes would make 249, so the name ends at 247. A surrogate pair is kept or dropped
        // whole.
        if (bytes + width > maxNameBytes) {
            name.truncate(i);
            break;
        }
        bytes += width;
        i += units;
    }
    return name;
}

Bt::AddressKind addressKind(const QString &addressType)
{
    if (addressType == QLatin1String("public"))
        return Bt::AddressKind::publicAddress;
    if (addressType == QLatin1String("random"))
        return Bt::AddressKind::privateAddress;
    return Bt::AddressKind::unknown;
}

} // namespace Bluez
