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

const QUuid &extras()
{
    static const QUuid uuid(QStringLiteral("6E1C0004-3A42-4E8B-9F27-1C0A5B7D2E10"));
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
    if (!isOperation(raw) || data.size() != lengthOf(raw))
        return std::nullopt;
    if (raw == pointer)
        return move(static_cast<qint8>(data[1]), static_cast<qint8>(data[2]));
    return key(static_cast<Operation>(raw));
}

QString RemoteExtra::label() const
{
    switch (m_operation) {
    case blackScreen:
        return QCoreApplication::translate("RemoteExtra", "黑屏");
    case whiteScreen:
        return QCoreApplication::translate("RemoteExtra", "白屏");
    case firstSlide:
        return QCoreApplication::translate("RemoteExtra", "第一页");
    case lastSlide:
        return QCoreApplication::translate("RemoteExtra", "最后一页");
    case startFromBeginning:
        return QCoreApplication::translate("RemoteExtra", "从头放映");
    case startFromCurrent:
        return QCoreApplication::translate("RemoteExtra", "从当前页放映");
    case pointer:
        return QCoreApplication::translate("RemoteExtra", "激光笔");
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
