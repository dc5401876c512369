/*
 * Keeps the low-latency choice and the saved range as key=value lines in one small text file. Both
 * directions pass the path through Diag::resolveFile and work on the resolved target. load()
 * starts from the defaults, takes over what it accepts and gathers the rest into one note, while
 * save() writes a complete new file and swaps it in. The two share their key names only as
 * literals, so a key changed in one must change in the other.
 */
#include "app/linksettings.h"

#include "diag/filekind.h"
#include "diag/privatefile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 maxBytes = 4096;

// At most a few characters of what the file says, with nothing that could drive a terminal.
QString printable(const QByteArray &value)
{
    // Latin-1 gives one character per byte, so the cut at 16 bytes is also a cut at 16 characters,
    // and bytes from 0x7f up become question marks just as control bytes do.
    QString text = QString::fromLatin1(value.left(16));
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            c = QLatin1Char('?');
    }
    return value.size() > 16 ? text + QStringLiteral("…") : text;
}

std::optional<quint16> units(const QByteArray &text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok);
    // The range is checked before the cast, which would turn 65542 into 6 and let it pass as a
    // minimum. Empty or non-numeric text fails through ok.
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

LinkSettings LinkSettings::load(const QString &path, QString *note)
{
    LinkSettings settings;
    if (path.isEmpty())
        return settings;
    const Diag::FileTarget target = Diag::resolveFile(path);
    if (!target.problem.isEmpty() || !target.exists)
        return settings;
    QStringList notes;
    // O_NONBLOCK keeps a FIFO at this path from blocking the start, and O_NOFOLLOW refuses a
    // symbolic link as the last component. A failed open is passed over, since the read below
    // decides whether the file counts.
    if (const int fd = ::open(QFile::encodeName(target.path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        fd >= 0) {
        if (const QString closed = Diag::closeToOthers(fd, target.path); !closed.isEmpty())
            notes << closed;
        ::close(fd);
    }
    const std::optional<QByteArray> bytes = Diag::readRegularFile(target, maxBytes);
    if (!bytes) {
        notes << QStringLiteral("it is not read: it is larger than %1 bytes or cannot be read").arg(maxBytes);
        if (note)
            *note = path + QStringLiteral(": ") + notes.join(QStringLiteral("; "));
        return settings;
    }
    // A repeated key overwrites the earlier one, so an unusable last savedMin empties min even
    // after a good one. The raw texts are kept for the note: 6 and 3200 are accepted, 40 and 24
    // are reported, and a file with neither key stays silent.
    std::optional<quint16> min, max;
    QByteArray minText, maxText;
    for (const QByteArray &line : bytes->split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "lowLatency") {
            settings.choice = LinkTuning::choiceNamed(QString::fromLatin1(value));
            if (LinkTuning::nameOf(settings.choice).toLatin1() != value)
                notes << QStringLiteral("lowLatency=%1 is no choice of the program's; off").arg(printable(value));
        } else if (key == "savedMin") {
            min = units(value);
            minText = value;
        } else if (key == "savedMax") {
            max = units(value);
            maxText = value;
        }
    }
    // Only a range the radio could have had, and the helper would take, is worth putting back.
    if (min && max && *min >= 6 && *min <= *max && *max <= 3200)
        settings.saved = LinkRange{*min, *max};
    else if (!minText.isEmpty() || !maxText.isEmpty())
        notes << QStringLiteral("savedMin=%1 savedMax=%2 is no range the helper takes; nothing is put back")
                     .arg(printable(minText), printable(maxText));
    if (note)
        *note = notes.isEmpty() ? QString() : path + QStringLiteral(": ") + notes.join(QStringLiteral("; "));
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
    if (const QString problem = Diag::makePrivateFolder(QFileInfo(target.path).absolutePath()); !problem.isEmpty())
        return complain(problem);
    QByteArray text = "lowLatency=" + LinkTuning::nameOf(choice).toLatin1() + '\n';
    // Without a saved range both lines are left out, which load() reads back as nothing saved.
    if (saved)
        text += "savedMin=" + QByteArray::number(saved->min) + "\nsavedMax=" + QByteArray::number(saved->max) + '\n';
    QSaveFile file(target.path);
    // Set on the new file before it takes the old one's place, so it is never open to others.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(text) != text.size() || !file.commit())
        return complain(file.errorString());
    return true;
}
