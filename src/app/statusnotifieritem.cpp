/*
 * Puts one tray icon on the session bus and keeps it registered there. The constructor exports an
 * adaptor object and the menu, then announces the service name to the StatusNotifier watcher, and
 * does so again whenever that name gets a new owner. Setters store a value first and then send a
 * bus signal; the adaptor reads the stored values back when a host asks. Registration and host
 * lookup are asynchronous, and their answers meet in setState, which reports changes in whether
 * the icon is shown.
 */
#include "app/statusnotifieritem.h"

#include "app/dbusmenu.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QMenu>
#include <QtEndian>

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuPath = QStringLiteral("/MenuBar");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Gives one picture per listed size, in ascending order; an icon that yields no image at any size
// gives an empty list.
SniPixmaps pixmapsOf(const QIcon &icon)
{
    SniPixmaps out;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        // QIcon may return less than the size asked for, so width and height below come from the
        // image, not from side.
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        SniPixmap p;
        p.width = image.width();
        p.height = image.height();
        // Four bytes per pixel: 22 by 22 gives 1936. The cast comes first so that the product is
        // computed in qsizetype rather than int.
        p.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto *dst = reinterpret_cast<quint32 *>(p.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            // Rows are read through their own scan line but written back to back, so the output
            // has no gaps between rows.
            const auto *src = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *dst++ = qToBigEndian(src[x]);
        }
        out << p;
    }
    return out;
}

} // namespace

// The field order is the wire format, (iiay) in D-Bus terms; the reading operator below must
// follow the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &pixmap)
{
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &pixmap)
{
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}

// Written as (sa(iiay)ss). The nested list relies on the SniPixmap operators and on that type
// being registered with QtDBus.
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    arg.endStructure();
    return arg;
}

// What the bus sees at /StatusNotifierItem; every answer comes from the item.
class SniObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(SniPixmaps IconPixmap READ pixmaps)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniPixmaps AttentionIconPixmap READ pixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The item owns this object through m_object, so the reference stays valid for the object's
    // whole life.
    explicit SniObject(StatusNotifierItem &item) : m_item(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("flipmote"); }
    QString title() const { return m_item.title(); }
    QString status() const { return m_item.status(); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    // Serves both the normal and the attention icon, which is why setIcon announces both.
    SniPixmaps pixmaps() const { return m_item.pixmaps(); }
    SniPixmaps noPixmaps() const { return {}; }
    SniToolTip toolTip() const { return m_item.toolTip(); }
    // A left click is ours (the panel); the menu is for the right click.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(menuPath); }

public slots:
    void Activate(int x, int y) { emit m_item.activated(QPoint(x, y)); }
    // Handled exactly like Activate: listeners cannot tell the two apart.
    void SecondaryActivate(int x, int y) { emit m_item.activated(QPoint(x, y)); }
    void ContextMenu(int x, int y) { emit m_item.contextMenuRequested(QPoint(x, y)); }
    // Accepted and ignored, so a host that forwards the wheel gets a normal reply instead of an
    // unknown-method error.
    void Scroll(int, const QString &) {}

private:
    StatusNotifierItem &m_item;
};

StatusNotifierItem::StatusNotifierItem(const QDBusConnection &bus, QMenu &menu, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    // Registered under the alias because the properties spell the type SniPixmaps, while its real
    // name is QList<SniPixmap>. All these types must be known before the objects are exported, or
    // QtDBus cannot marshal them.
    qRegisterMetaType<SniPixmaps>("SniPixmaps");
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    m_title = QCoreApplication::applicationName();
    m_object = std::make_unique<SniObject>(*this);
    m_menu = std::make_unique<DBusMenuExporter>(menu);
    // Without a bus the item still stores what the setters give it, but it has no service name,
    // sends nothing and never counts as shown.
    if (!m_bus.isConnected())
        return;
    // Shared by all items in the process, so names stay distinct: process 4242 gets a name ending
    // in -4242-1, then -4242-2.
    static int instances = 0;
    m_service =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instances);
    // If the name is refused, the connection's unique name stands in for it; the destructor tells
    // the two cases apart by the same comparison.
    if (!m_bus.registerService(m_service))
        m_service = m_bus.baseService();
    // Exported before the watcher hears of the item, since a host may read the properties as soon
    // as it does.
    m_bus.registerObject(itemPath, m_object.get(),
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    m_bus.registerObject(menuPath, m_menu.get(), QDBusConnection::ExportAllContents);

    // Watching starts before the first attempt, so a watcher that arrives in between is not
    // missed.
    m_watch = std::make_unique<QDBusServiceWatcher>(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watch.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &owner) { watcherOwnerChanged(owner); });
    // Neither host signal is trusted to give the answer itself: both make readHost ask for the
    // current value.
    m_bus.connect(watcherService, watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
                  SLOT(readHost()));
    m_bus.connect(watcherService, watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostUnregistered"), this,
                  SLOT(readHost()));
    // Tried at once: the watcher may be there already. If not, its arrival registers us.
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (!m_bus.isConnected())
        return;
    // Done in the body, while the exported objects still exist; the members are destroyed only
    // afterwards.
    m_bus.unregisterObject(itemPath);
    m_bus.unregisterObject(menuPath);
    if (m_service != m_bus.baseService())
        m_bus.unregisterService(m_service);
}

void StatusNotifierItem::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    signal("NewTitle");
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    // No equality check here: each call renders all sizes again and sends both signals.
    m_pixmaps = pixmapsOf(icon);
    signal("NewIcon");
    signal("NewAttentionIcon");
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &description)
{
    if (title == m_tipTitle && description == m_tipText)
        return;
    m_tipTitle = title;
    m_tipText = description;
    signal("NewToolTip");
}

void StatusNotifierItem::setNeedsAttention(bool on)
{
    if (on == m_attention)
        return;
    m_attention = on;
    // Sent with the new status as its argument, unlike the other signals, after which a host has
    // to read the property.
    signal("NewStatus", {status()});
}

QString StatusNotifierItem::status() const
{
    return m_attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

SniToolTip StatusNotifierItem::toolTip() const
{
    return {QString(), {}, m_tipTitle, m_tipText};
}

void StatusNotifierItem::signal(const char *name, const QVariantList &args)
{
    if (!m_bus.isConnected())
        return;
    // Built by hand because the adaptor declares no signals; it is sent from the item's path and
    // interface, so hosts link it to the exported object.
    QDBusMessage message = QDBusMessage::createSignal(itemPath, itemInterface, QString::fromLatin1(name));
    message.setArguments(args);
    m_bus.send(message);
}

void StatusNotifierItem::watcherOwnerChanged(const QString &owner)
{
    if (owner.isEmpty()) {
        setState(false, false);
        return;
    }
    // A new watcher (a panel restarted) knows nothing of us.
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    // Numbers each registration. If attempt 1 is still pending when a new watcher triggers attempt
    // 2, the late answer to 1 finds m_attempt at 2 and is dropped.
    const quint64 attempt = ++m_attempt;
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        // Only the answer to the latest attempt counts: the watcher may have come and gone since.
        if (attempt != m_attempt)
            return;
        if (w->isError()) {
            setState(false, false);
            return;
        }
        // Set directly rather than through setState, because the host is not known yet. This
        // cannot change isShown unnoticed: whenever m_registered is false, m_hostPresent is false
        // too.
        m_registered = true;
        readHost();
    });
}

void StatusNotifierItem::readHost()
{
    if (!m_registered)
        return;
    // Copied without raising it: reading the host leaves the registration valid, while a newer
    // registration makes this read stale.
    const quint64 attempt = m_attempt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << watcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (attempt != m_attempt)
            return;
        // Properties.Get wraps its result in a variant, hence QDBusVariant and the second
        // unwrapping below.
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // A watcher that cannot say is taken at its word that it shows items.
        const bool host = reply.isError() || reply.value().variant().toBool();
        setState(true, host);
    });
}

void StatusNotifierItem::setState(bool registered, bool host)
{
    // Taken before the fields change, so only a real flip is reported: going from unregistered to
    // registered without a host is silent, and the host's later arrival emits true.
    const bool before = isShown();
    m_registered = registered;
    m_hostPresent = host;
    if (isShown() != before)
        emit shownChanged(isShown());
}

#include "statusnotifieritem.moc"
