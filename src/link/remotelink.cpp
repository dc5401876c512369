/*
 * Holds the UUIDs both ends use and turns the bytes a remote writes into typed commands and
 * extras. Both parsers give nullopt for input they do not know, so a caller must check the result
 * before using it.
 */
#include "link/remotelink.h"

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

const QUuid &extras()
{
    static const QUuid uuid(QStringLiteral("6E1C0004-3A42-4E8B-9F27-1C0A5B7D2E10"));
    return uuid;
}

} // namespace RemoteLink

std::optional<RemoteCommand> RemoteCommand::fromRawValue(quint8 raw)
{
    // The range test relies on the commands being numbered without gaps from next to ping: 0 and 6
    // are refused.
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

bool RemoteExtra::isOperation(quint8 raw)
{
    return lengthOf(raw) > 0;
}

qsizetype RemoteExtra::lengthOf(quint8 raw)
{
    if (raw >= blackScreen && raw <= startFromCurrent)
        return 1;
    if (raw == pointer)
        return 3;
    return 0;
}

std::optional<RemoteExtra> RemoteExtra::fromData(QByteArrayView data)
{
    if (data.isEmpty())
        return std::nullopt;
    const quint8 raw = static_cast<quint8>(data.front());
    // Checked before the offsets are read: a pointer write of two bytes stops here, while 20 05 FF
    // (hex) becomes move(5, -1).
    if (!isOperation(raw) || data.size() != lengthOf(raw))
        return std::nullopt;
    if (raw == pointer)
        return move(static_cast<qint8>(data[1]), static_cast<qint8>(data[2]));
    return key(static_cast<Operation>(raw));
}

QString centralIdentifierString(const QUuid &identifier)
{
    // CentralId::fromText compares stored text with this exactly, so a change of case here would
    // make stored entries stop matching.
    return identifier.toString(QUuid::WithoutBraces).toUpper();
}
