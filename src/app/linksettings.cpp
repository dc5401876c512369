#include "app/linksettings.h"

#include "diag/filekind.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

constexpr qint64 maxBytes = 4096;

std::optional<quint16> units(const QByteArray &text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    if (!ok || value > 0xffff)
        return std::nullopt;
    return quint16(value);
}

} // namespace

QString LinkSettings::defaultPath()
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return home.isEmpty() ? QString() : home + QStringLiteral("/Flipmote/link.conf");
}

LinkSettings LinkSettings::load(const QString &path)
{
    LinkSettings settings;
    if (path.isEmpty())
        return settings;
    const Diag::FileTarget target = Diag::resolveFile(path);
    if (!target.problem.isEmpty() || !target.exists)
        return settings;
    const std::optional<QByteArray> bytes = Diag::readRegularFile(target, maxBytes);
    if (!bytes)
        return settings;
    std::optional<quint16> min, max;
    for (const QByteArray &line : bytes->split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "lowLatency")
            settings.choice = LinkTuning::choiceNamed(QString::fromLatin1(value));
        else if (key == "savedMin")
            min = units(value);
        else if (key == "savedMax")
            max = units(value);
    }
    // Only a range the radio could have had is worth putting back.
    if (min && max && *min >= 6 && *min <= *max && *max <= 3200)
        settings.saved = LinkRange{*min, *max};
    return settings;
}

bool LinkSettings::save(const QString &path) const
{
    if (path.isEmpty())
        return false;
    const Diag::FileTarget target = Diag::resolveFile(path);
    auto complain = [&](const QString &why) {
        std::fprintf(stderr, "flipmote: %s: %s\n", qPrintable(path), qPrintable(why));
        return false;
    };
    if (!target.problem.isEmpty())
        return complain(target.problem);
    QDir().mkpath(QFileInfo(target.path).absolutePath());
    QByteArray text = "lowLatency=" + LinkTuning::nameOf(choice).toLatin1() + '\n';
    if (saved)
        text += "savedMin=" + QByteArray::number(saved->min) + "\nsavedMax=" + QByteArray::number(saved->max) + '\n';
    QSaveFile file(target.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return complain(file.errorString());
    return true;
}
