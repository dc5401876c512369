#include "link/remotelink.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

namespace RemoteLink {

const QUuid &service()
{
    static const QUuid uuid(QStringLiteral("6E1C0001-3A42-4E8B-9F27-1C0A5B7D2E10"));
    return uuid;
}

const QUuid &command()
{
    static const QUuid uuid(QStringLiteral("6E1C0002-3A42-4E8B-9F27-1C0A5B7D2E10"));
    return uuid;
}

const QUuid &deviceInfo()
{
    static const QUuid uuid(QStringLiteral("6E1C0003-3A42-4E8B-9F27-1C0A5B7D2E10"));
    return uuid;
}

} // namespace RemoteLink

std::optional<RemoteCommand> RemoteCommand::fromRawValue(quint8 raw)
{
    if (raw >= next && raw <= ping)
        return RemoteCommand(static_cast<Case>(raw));
    return std::nullopt;
}

std::optional<RemoteCommand> RemoteCommand::fromData(QByteArrayView data)
{
    if (data.isEmpty())
        return std::nullopt;
    return fromRawValue(static_cast<quint8>(data.front()));
}

QString RemoteCommand::label() const
{
    switch (m_case) {
    case next:
        return QCoreApplication::translate("RemoteCommand", "下一页");
    case previous:
        return QCoreApplication::translate("RemoteCommand", "上一页");
    case startPresentation:
        return QCoreApplication::translate("RemoteCommand", "开始放映");
    case endPresentation:
        return QCoreApplication::translate("RemoteCommand", "结束放映");
    case ping:
        return QCoreApplication::translate("RemoteCommand", "链路探测");
    }
    return {};
}

QString centralIdentifierString(const QUuid &identifier)
{
    return identifier.toString(QUuid::WithoutBraces).toUpper();
}

QString shortLabel(const QString &identifier)
{
    QString s = identifier;
    s.remove(QLatin1Char('-'));
    // Count user-perceived characters, so an odd identifier never gets a split surrogate pair.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    int end = 0;
    for (int n = 0; n < 4 && end < s.size(); ++n) {
        end = int(graphemes.toNextBoundary());
        if (end < 0) {
            end = int(s.size());
            break;
        }
    }
    return s.left(end).toUpper();
}
