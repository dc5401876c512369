#pragma once

#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>
#include <QUuid>

#include <array>
#include <chrono>
#include <optional>

// What the computer and the remote agree on before they can talk.
namespace RemoteLink {

// Each UUID is built once per process (thread-safe) and every caller gets the same object.
const QUuid &service();
const QUuid &command();
const QUuid &deviceInfo();
// Presenter extras (black screen, pointer …) beside the command characteristic; a remote that
// does not look for it never meets it.
const QUuid &extras();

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

    friend constexpr bool operator==(RemoteCommand a, RemoteCommand b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

inline size_t qHash(RemoteCommand c, size_t seed = 0) noexcept
{
    return ::qHash(c.rawValue(), seed);
}

// One write to the extras characteristic. Unlike a command, the whole value counts: an
// operation byte, followed by exactly the bytes that operation takes.
class RemoteExtra
{
public:
    enum Operation : quint8 {
        blackScreen = 0x10,
        whiteScreen = 0x11,
        firstSlide = 0x12,
        lastSlide = 0x13,
        startFromBeginning = 0x14,
        startFromCurrent = 0x15,
        pointer = 0x20, // followed by dx, dy: signed 8-bit, pixels
    };

    // Pointer moves closer together than this are one burst: one recent line and one log line
    // for the lot, however fast the remote writes.
    static constexpr std::chrono::milliseconds pointerBurstGap{1000};

    static constexpr std::array<Operation, 7> allOperations()
    {
        return {blackScreen, whiteScreen, firstSlide, lastSlide, startFromBeginning, startFromCurrent, pointer};
    }

    static std::optional<RemoteExtra> fromData(QByteArrayView data);
    static bool isOperation(quint8 raw);
    // The length a write of this operation must have; 0 for a byte that is no operation.
    static qsizetype lengthOf(quint8 raw);

    constexpr Operation operation() const { return m_operation; }
    constexpr int dx() const { return m_dx; }
    constexpr int dy() const { return m_dy; }

    static constexpr RemoteExtra key(Operation operation) { return RemoteExtra(operation, 0, 0); }
    static constexpr RemoteExtra move(qint8 dx, qint8 dy) { return RemoteExtra(pointer, dx, dy); }

    friend constexpr bool operator==(RemoteExtra a, RemoteExtra b) = default;

private:
    constexpr RemoteExtra(Operation operation, int dx, int dy) : m_operation(operation), m_dx(dx), m_dy(dy) {}
    Operation m_operation;
    int m_dx;
    int m_dy;
};

// Canonical text of a central's identifier: 36 characters, upper-case hex.
QString centralIdentifierString(const QUuid &identifier);
