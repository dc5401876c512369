#include "link/centralid.h"

#include "link/remotelink.h"

CentralId CentralId::fromText(const QString &text)
{
    CentralId id(QUuid::fromString(text));
    // Anything but the canonical text keeps its own, so that equal entries are exactly equal
    // texts, as they were when the list was held as text.
    if (centralIdentifierString(id.m_uuid) != text)
        id.m_text = text;
    return id;
}

QString CentralId::text() const
{
    return m_text ? *m_text : centralIdentifierString(m_uuid);
}

size_t qHash(const CentralId &id, size_t seed) noexcept
{
    return id.m_text ? qHashMulti(seed, id.m_uuid, *id.m_text) : qHash(id.m_uuid, seed);
}
