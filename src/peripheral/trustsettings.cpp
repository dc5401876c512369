#include "peripheral/trustsettings.h"

#include <QSettings>

namespace TrustSettings {


QStringList load()
{
    QSettings store(QStringLiteral("Flipmote"), QStringLiteral("Flipmote"));
    if (store.status() != QSettings::NoError)
        return {};
    const QVariant value = store.value(QLatin1String(key));
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return value.toStringList();
    // The settings format writes a one-element list as a bare string and reads it back as one.
    if (value.metaType() == QMetaType::fromType<QString>())
        return {value.toString()};
    return {};
}

void save(const QStringList &list)
{
    // QSettings writes through QSaveFile (temporary file, then rename), so a crash mid-write
    // leaves the previous file intact. A corrupt file is replaced by a good one.
    QSettings store(QStringLiteral("Flipmote"), QStringLiteral("Flipmote"));
    store.setValue(QLatin1String(key), list);
    store.sync();
}

} // namespace TrustSettings
