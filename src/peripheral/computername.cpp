#include "peripheral/computername.h"

#include <QFile>
#include <QSysInfo>
#include <QTextBoundaryFinder>

namespace ComputerName {

namespace {

// systemd-hostnamed keeps the pretty name in /etc/machine-info; reading the file directly
// avoids a blocking bus call (and a service activation) while the program starts.
QString prettyHostName()
{
    QFile file(QStringLiteral("/etc/machine-info"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
            continue;
        QString value = line.mid(int(qstrlen("PRETTY_HOSTNAME=")));
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        value.replace(QLatin1String("\\\""), QLatin1String("\""));
        value.replace(QLatin1String("\\\\"), QLatin1String("\\"));
        return value;
    }
    return {};
}

} // namespace

QString localized()
{
    const QString pretty = prettyHostName();
    if (!pretty.isEmpty())
        return pretty;
    return QSysInfo::machineHostName();
}

namespace {

QByteArray fitted(const QString &name)
{
    constexpr qsizetype limit = 20;
    QString spaceless = name;
    spaceless.remove(QLatin1Char(' '));

    QByteArray result;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, spaceless);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        const QByteArray piece = QStringView(spaceless).mid(start, end - start).toUtf8();
        if (result.size() + piece.size() > limit)
            break;
        result += piece;
        start = end;
    }
    return result;
}

} // namespace

QByteArray deviceInfoValue(const QString &name, const QString &hostName)
{
    // A pretty name of spaces alone leaves nothing: the host name says which computer it is,
    // and a plain word does when even that is empty.
    for (const QString &candidate : {name, hostName})
        if (const QByteArray value = fitted(candidate); !value.isEmpty())
            return value;
    return QByteArrayLiteral("Computer");
}

} // namespace ComputerName
