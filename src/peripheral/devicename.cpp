/*
 * Turns a device name into one short line for display, dropping direction marks and unassigned
 * code points, joining whitespace and cutting at shownLength.
 */
#include "peripheral/devicename.h"

#include <QList>

#include <algorithm>

namespace DeviceName {

namespace {

bool isDirectionMark(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

} // namespace

QString shown(const QString &name)
{
    QString out;
    out.reserve(std::min<qsizetype>(name.size(), shownLength + 1));
    bool pendingSpace = false;
    int characters = 0;
    // Whole code points, so a surrogate pair counts as one character.
    for (const char32_t c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            // Written only once a kept character follows, so leading and trailing space vanish and
            // two tabs between words become one space.
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (isDirectionMark(c) || category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned
            || c == 0xFEFF)
            continue;
        if (characters == shownLength) {
            out.append(QChar(0x2026));
            return out;
        }
        if (pendingSpace) {
            out.append(QLatin1Char(' '));
            pendingSpace = false;
            ++characters;
            // The space took the last place, so the ellipsis replaces the character that was next.
            if (characters == shownLength) {
                out.append(QChar(0x2026));
                return out;
            }
        }
        out.append(QString::fromUcs4(&c, 1));
        ++characters;
    }
    return out;
}

} // namespace DeviceName
