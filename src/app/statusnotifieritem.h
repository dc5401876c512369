#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QObject>
#include <QPoint>

#include <memory>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;

struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb; // ARGB32, in network byte order
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;
};
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &tip);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &tip);

// The program's own StatusNotifier item on the session bus, with its menu. Qt's tray icon
// decides once, when first asked, whether a StatusNotifier host exists, so a panel that starts
// after the program (autostart at login) would never show it. This one follows the watcher's
// name: it registers whenever a watcher appears or is replaced, and says whether a host shows
// it. Main thread only.
class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

    // The menu is not owned and outlives the item.
    StatusNotifierItem(const QDBusConnection &bus, QMenu &menu, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    void setTitle(const QString &title);
    void setIcon(const QIcon &icon);
    void setToolTip(const QString &title, const QString &description);
    // A request waits for the user: hosts may draw the item so that it is noticed.
    void setNeedsAttention(bool on);

    // Registered with a watcher that has a host: the icon is on screen.
    bool isShown() const { return m_registered && m_hostPresent; }
    QString serviceName() const { return m_service; }

    // What the exported object answers; public for the bus, not for the program.
    QString title() const { return m_title; }
    QString status() const;
    SniPixmaps pixmaps() const { return m_pixmaps; }
    SniToolTip toolTip() const;

signals:
    void shownChanged(bool shown);
    // The host's primary action (a left click) and its request for a menu at a point.
    void activated(const QPoint &at);
    void contextMenuRequested(const QPoint &at);

private slots:
    void readHost();

private:
    friend class SniObject;
    void watcherOwnerChanged(const QString &owner);
    void registerWithWatcher();
    void setState(bool registered, bool host);
    void signal(const char *name, const QVariantList &args = {});

    QDBusConnection m_bus;
    QString m_service;
    std::unique_ptr<QObject> m_object;
    std::unique_ptr<DBusMenuExporter> m_menu;
    std::unique_ptr<QDBusServiceWatcher> m_watch;
    QString m_title;
    SniPixmaps m_pixmaps;
    QString m_tipTitle;
    QString m_tipText;
    bool m_attention = false;
    bool m_registered = false;
    bool m_hostPresent = false;
    quint64 m_attempt = 0;
};
