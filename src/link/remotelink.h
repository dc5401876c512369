#pragma once

#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// What the computer and the remote agree on before they can talk.
namespace RemoteLink {

// Each UUID is built once per process (thread-safe) and every caller gets the same object.
const QUuid &service();
const QUuid &command();
const QUuid &deviceInfo();

inline constexpr const char deviceName[] = "Flipmote";

} // namespace RemoteLink

// One command written by the remote: the first byte of a write.
class RemoteCommand
{
public:
    enum Case : quint8 {
        next = 1,
        previous = 2,
        startPresentation = 3,
        endPresentation = 4,
        ping = 5,
    };

    constexpr RemoteCommand(Case c) : m_case(c) {}

    static std::optional<RemoteCommand> fromRawValue(quint8 raw);
    // Only the view's own first byte counts; the rest of the write is ignored.
    static std::optional<RemoteCommand> fromData(QByteArrayView data);

    static constexpr std::array<RemoteCommand, 5> allCases()
    {
        return {next, previous, startPresentation, endPresentation, ping};
    }

    constexpr Case value() const { return m_case; }
    constexpr quint8 rawValue() const { return static_cast<quint8>(m_case); }
    QString label() const;

    friend constexpr bool operator==(RemoteCommand a, RemoteCommand b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(RemoteCommand c, size_t seed = 0) noexcept
{
    return ::qHash(c.rawValue(), seed);
}

// Canonical text of a central's identifier: 36 characters, upper-case hex.
QString centralIdentifierString(const QUuid &identifier);

// The four-character name under which a central is shown to the user.
QString shortLabel(const QString &identifier);
