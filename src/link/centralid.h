#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>
#include <QUuid>

#include <optional>

// A central's identifier as the program carries it, from the Bluetooth back end to the trusted
// list and the panel. The stack only ever makes UUIDs; text only comes back from the stored
// trusted list, and an entry there that is not the canonical text of a UUID (edited by hand,
// or by another program) is carried as it was: it stays listed, is written back unchanged and
// matches no remote, rather than being dropped or rewritten.
class CentralId
{
public:
    CentralId() = default;
    // Every UUID is an identifier; implicit, so that the stack's UUIDs pass as they are.
    CentralId(const QUuid &uuid) : m_uuid(uuid) {}

    // What a stored entry names.
    static CentralId fromText(const QString &text);

    // The text it is stored and shown under: canonical for a UUID (see centralIdentifierString),
    // else the stored text as it was read.
    QString text() const;
    // The UUID it names; null for text that names none.
    const QUuid &uuid() const { return m_uuid; }

    friend bool operator==(const CentralId &, const CentralId &) = default;

private:
    QUuid m_uuid;
    // Set only for stored text that is not the canonical text of m_uuid.
    std::optional<QString> m_text;

    friend size_t qHash(const CentralId &id, size_t seed) noexcept;
};

size_t qHash(const CentralId &id, size_t seed = 0) noexcept;

Q_DECLARE_METATYPE(CentralId)
