/*
 * Offers the actions of one QMenu to a D-Bus host and carries the host's clicks back to them. The
 * streaming operators turn the structs into wire form; the slots answer by looking up the live
 * actions through actionOf() and properties(), so no copy of the menu is kept. Ids come from
 * idOf(): 0 is the menu itself, and an action gets its number when a layout or a full property
 * list is first sent. In the other direction, the event filter sees the menu change and
 * scheduleUpdate() announces a new revision, after which the host can fetch the layout again.
 */
#include "app/dbusmenu.h"

#include <QAction>
#include <QActionEvent>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

// Each child travels inside a variant because a D-Bus signature cannot contain itself. Marshalling
// that variant calls this operator again for the child.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayout &layout)
{
    arg.beginStructure();
    arg << layout.id << layout.properties;
    // The array needs its element type up front, so that a layout without children still has a
    // complete signature.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout &child : layout.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayout &layout)
{
    arg.beginStructure();
    arg >> layout.id >> layout.properties;
    // The target may already hold children; without this the ones read would be added to them.
    layout.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // A structure inside a variant arrives still packed as a QDBusArgument, so it is unpacked
        // here by a recursive call.
        const QDBusArgument inner = child.variant().value<QDBusArgument>();
        DBusMenuLayout item;
        inner >> item;
        layout.children << item;
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

// The order of the fields is the wire format, an int and then a map. The reading operator has to
// take them in the same order; the same holds for the pairs below.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItem &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItem &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &keys)
{
    arg.beginStructure();
    arg << keys.id << keys.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &keys)
{
    arg.beginStructure();
    arg >> keys.id >> keys.names;
    arg.endStructure();
    return arg;
}

// On the wire this is an int, a string, a variant and an unsigned int.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &event)
{
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

void DBusMenuExporter::registerTypes()
{
    // The bus finds a slot's types by the names the slots spell them with.
    qRegisterMetaType<DBusMenuItemList>("DBusMenuItemList");
    // The lists are aliases, whose own type name would be QList<...>; the alias has to be
    // registered by name to be found.
    qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
    // Registers the streaming operators with the bus, which also works out the D-Bus signature
    // from them. Registering a type again is harmless, so each exporter may do it.
    qDBusRegisterMetaType<DBusMenuLayout>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

DBusMenuExporter::DBusMenuExporter(QMenu &menu, QObject *parent) : QObject(parent), m_menu(menu)
{
    registerTypes();
    // A widget receives an event when an action is added, changed or removed, and that is what
    // drives the updates. The menu is held by reference and must outlive the use of this object.
    m_menu.installEventFilter(this);
}

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Example: "&Open a_b && c" becomes "_Open a__b & c". A single "&" at the very end also becomes
// "_", since no second one follows it.
QString DBusMenuExporter::label(const QString &text)
{
    // Qt marks the mnemonic with "&" ("&&" is a literal one); the protocol with "_".
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out += QLatin1Char('&');
                // Skips the second "&" of the pair, which would otherwise be read as a mnemonic
                // mark.
                ++i;
            } else {
                out += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

int DBusMenuExporter::idOf(QAction *action)
{
    auto it = m_ids.constFind(action);
    if (it != m_ids.constEnd())
        return *it;
    // Numbers start at 1, which keeps 0 for the root, and are not reused after an action is
    // removed, so an old id cannot point to a newer action.
    const int id = m_nextId++;
    m_ids.insert(action, id);
    return id;
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    // Only actions still in the menu: an id the host kept from an older layout finds nothing.
    for (QAction *action : m_menu.actions()) {
        if (m_ids.value(action, -1) == id)
            return action;
    }
    return nullptr;
}

// Collects what differs from the protocol's defaults, then narrows it to the names asked for; no
// names means everything. An id that matches no action gives an empty map.
QVariantMap DBusMenuExporter::properties(int id, const QStringList &names) const
{
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction *action = actionOf(id)) {
        if (action->isSeparator()) {
            all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            all.insert(QStringLiteral("label"), label(action->text()));
            if (action->isCheckable()) {
                all.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
                all.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
            }
        }
        // Defaults (enabled, visible) are left out, as the protocol asks.
        if (!action->isEnabled())
            all.insert(QStringLiteral("enabled"), false);
        if (!action->isVisible())
            all.insert(QStringLiteral("visible"), false);
    }
    if (names.isEmpty())
        return all;
    // A name without a value is left out: asking for "enabled" on an enabled action returns
    // nothing, and the host assumes the default.
    QVariantMap chosen;
    for (const QString &name : names) {
        if (all.contains(name))
            chosen.insert(name, all.value(name));
    }
    return chosen;
}

// The reply carries two values, the returned revision and then the layout. Any depth other than 0,
// including the protocol's -1 for "no limit", gives the full list, as there is one level only.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuLayout &layout)
{
    layout = {};
    layout.id = parentId;
    layout.properties = properties(parentId, propertyNames);
    // The menu is flat: only the root has children.
    if (parentId == 0 && recursionDepth != 0) {
        for (QAction *action : m_menu.actions()) {
            DBusMenuLayout child;
            // This may hand out a new id, and it has to come before properties(), which finds the
            // action by that id.
            child.id = idOf(action);
            child.properties = properties(child.id, propertyNames);
            layout.children << child;
        }
    }
    return m_revision;
}

DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemList items;
    // Bounded by the menu, whatever the host asks for.
    QList<int> wanted = ids;
    // An empty list asks for the whole menu, root included.
    if (wanted.isEmpty()) {
        wanted << 0;
        for (QAction *action : m_menu.actions())
            wanted << idOf(action);
    }
    for (const int id : std::as_const(wanted)) {
        if (id != 0 && !actionOf(id))
            continue;
        items << DBusMenuItem{id, properties(id, propertyNames)};
        // With three actions the loop ends after the fourth item, which is just enough for the
        // root and each action. Repeated ids cannot make the reply longer.
        if (items.size() > m_menu.actions().size())
            break;
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    return QDBusVariant(properties(id, {name}).value(name));
}

// The result says whether the id is known, not whether something was triggered: a disabled action
// gives true and an action no longer in the menu gives false. The queued trigger has the action as
// its context, so it is dropped if the action is deleted first.
bool DBusMenuExporter::click(int id, const QString &eventId)
{
    if (eventId != QLatin1String("clicked"))
        return actionOf(id) != nullptr || id == 0;
    // The root has no action, so a "clicked" sent to id 0 counts as an error, while other events
    // on it are accepted.
    QAction *action = actionOf(id);
    if (!action)
        return false;
    if (!action->isEnabled() || !action->isVisible() || action->isSeparator())
        return true;
    // Carried out from the event loop, never inside the bus call that asked for it.
    QTimer::singleShot(0, action, [action] { action->trigger(); });
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    click(id, eventId);
}

// Returns the ids that click() did not know. With three actions, up to four events are handled and
// a fifth ends the loop.
QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> errors;
    int handled = 0;
    for (const DBusMenuEvent &event : events) {
        // A host sends one click at a time; a batch larger than the menu is nobody's click.
        if (++handled > m_menu.actions().size() + 1)
            break;
        if (!click(event.id, event.eventId))
            errors << event.id;
    }
    return errors;
}

// Lets slots connected to the menu's own signal refresh the actions, as they would before a
// right-click menu opens. False tells the host that it need not fetch the layout now; changes made
// by those slots are announced by LayoutUpdated.
bool DBusMenuExporter::AboutToShow(int id)
{
    if (id == 0)
        emit m_menu.aboutToShow();
    return false;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    idErrors.clear();
    // The root is the only submenu, so one signal is enough even if 0 is listed twice.
    if (ids.contains(0))
        emit m_menu.aboutToShow();
    return {};
}

void DBusMenuExporter::scheduleUpdate()
{
    // Coalesced: one layout update however many actions changed in one pass of the event loop.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a change made by a listener schedules another update.
        // The revision is raised first too: GetLayout() then returns the number just announced, 2
        // after the first change.
        m_updateScheduled = false;
        ++m_revision;
        emit LayoutUpdated(m_revision, 0);
    });
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_menu) {
        switch (event->type()) {
        case QEvent::ActionRemoved:
            // The hash is keyed by address. If the entry stayed, a new action allocated at the
            // same address would inherit the old id.
            m_ids.remove(static_cast<QActionEvent *>(event)->action());
            scheduleUpdate();
            break;
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
            scheduleUpdate();
            break;
        default:
            break;
        }
    }
    // The filter only watches; the menu still gets the event.
    return QObject::eventFilter(watched, event);
}
