// The program's own StatusNotifier item and its question notification, on a private bus that
// stands for the session bus, with a watcher and a notification server of the test's own.
#include "app/dbusmenu.h"
#include "app/questionprompt.h"
#include "app/statusnotifieritem.h"
#include "desktop/questionnotice.h"
#include "fakes/fakebluez.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {

// A StatusNotifier watcher with a host, as a desktop panel brings them.
class FakeWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ version)

public:
    // The number goes into the connection name, so each watcher opens a bus connection of its own;
    // with one name for two watchers Qt would hand the second the connection of the first. The
    // object is exported before the service name is claimed, so whoever sees the name appear and
    // calls at once finds the object there.
    explicit FakeWatcher(const QString &address, int n)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("watcher%1").arg(n)))
    {
        m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        m_bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    // Dropping m_bus would not close anything, because a QDBusConnection is a reference to a
    // connection that Qt keeps under its name. Giving up the service and disconnecting by name
    // makes the watcher vanish from the bus as a panel does when it exits.
    ~FakeWatcher() override
    {
        const QString name = m_bus.name();
        m_bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        QDBusConnection::disconnectFromBus(name);
    }
    bool hostRegistered() const { return true; }
    QStringList items() const { return m_items; }
    int version() const { return 0; }

    // Service names in the order they came in. The test compares the whole list, so it sees who
    // registered as well as how often.
    QStringList m_items;

public slots:
    // Exported through ExportAllSlots, so the slot's name is the D-Bus method name and its
    // spelling belongs to the protocol.
    void RegisterStatusNotifierItem(const QString &service) { m_items << service; }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    QDBusConnection m_bus;
};

// A notification server that records what it is asked, with the capabilities a test chooses.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // What the tests look at of one successful Notify call. The actions are a flat list in which a
    // key is followed by its label, so the number of buttons is half its size.
    struct Shown {
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
    };

    // With failing set, Notify answers with an error and records nothing, while GetCapabilities
    // still answers normally. That gives a server which promises buttons and then refuses the
    // notification.
    FakeNotifications(const QString &address, QStringList capabilities, bool failing = false)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("notifications"))),
          m_capabilities(std::move(capabilities)), m_failing(failing)
    {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
        m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Disconnecting by name matters here, since the connection name is the same for each server:
    // the next FakeNotifications needs a fresh connection and has to be able to claim the service
    // again.
    ~FakeNotifications() override
    {
        const QString name = m_bus.name();
        m_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(name);
    }

    // Plays the user's click by sending ActionInvoked by hand. Id and key are not checked against
    // what was shown, so a test can also send clicks for old buttons or for other notifications.
    void invoke(uint id, const QString &key)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        m_bus.send(signal);
    }
    // The key the live notification offers for an action ("allow", "deny").
    QString keyFor(const QString &prefix) const
    {
        // Looks at the latest Notify call alone, which must exist, because last() needs a
        // non-empty list. The prefix has to be followed by a colon: for "allow" a key such as
        // "allow:7" matches and a bare "allow" does not. Without a match the result is an empty
        // string.
        for (const QString &k : shown.last().actions) {
            if (k.startsWith(prefix + QLatin1Char(':')))
                return k;
        }
        return {};
    }

    QList<Shown> shown;
    QList<uint> closed;
    // The id given out by the latest Notify that succeeded, 0 before the first one.
    uint lastId = 0;

public slots:
    QStringList GetCapabilities() { return m_capabilities; }
    // The last parameter is no part of the D-Bus signature: Qt fills it in with the call itself,
    // which the error reply below has to be made from.
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int, const QDBusMessage &message)
    {
        if (m_failing) {
            // Once the reply is marked as delayed, Qt does not send the slot's return value. The
            // error is then the one answer the caller gets, and the 0 returned below goes nowhere.
            message.setDelayedReply(true);
            m_bus.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("no")));
            return 0;
        }
        shown << Shown{replaces, summary, body, actions};
        // A replacement keeps the id it names and a new notification takes the next number. The
        // first one shown is 41, and showing again with replaces = 41 gives 41 once more.
        lastId = replaces ? replaces : ++m_next;
        return lastId;
    }
    void CloseNotification(uint id) { closed << id; }

private:
    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_failing;
    // Incremented before use, so ids begin at 41 and cannot be mistaken for 0, which in a Notify
    // call means that nothing is replaced.
    uint m_next = 40;
};

// Asks through the standard Properties interface, whose Get wraps the value in a variant of its
// own; that wrapper is taken off here. A failed call gives an invalid QVariant. Structures come
// back as a QDBusArgument that the caller still has to stream out.
QVariant busProperty(QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                     const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    // The item lives in this process: wait with the event loop running, or it cannot answer.
    const QDBusReply<QDBusVariant> reply = bus.call(call, QDBus::BlockWithGui);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// QDBusConnection::connect finds its receiver by a SLOT() signature, so a lambda or a plain
// counter would not do. The slot takes no arguments, and those of the signal are dropped.
class SignalCounter : public QObject
{
    Q_OBJECT

public:
    int n = 0;

public slots:
    void hit() { ++n; }
};

// The order of the two labels is the meaning of an answer: index 0 allows and index 1 refuses.
// announcedQuestion checks for the 0.
ApprovalQuestion question(const QString &device)
{
    return {QStringLiteral("有设备想控制这台电脑"),
            QStringLiteral("设备 %1。确认……").arg(device),
            {},
            {QStringLiteral("允许"), QStringLiteral("拒绝")}};
}

} // namespace

// One private session bus serves all tests. Within a test the program under test has a connection
// named program1 to program6, the panel speaks through host, and the fakes bring connections of
// their own. All of them share this process and its event loop, so a wait has to keep that loop
// running for the others to answer.
class TestTrayItem : public QObject
{
    Q_OBJECT

    PrivateSystemBus session;
    // Not connected until initTestCase assigns it, since the address is known only once the
    // private bus runs.
    QDBusConnection host{QString()};

private slots:
    // The order counts: the bus has to run before its address can be used, and the menu types are
    // registered before a test exports or reads a menu.
    void initTestCase()
    {
        QString error;
        QVERIFY2(session.start(&error), qPrintable(error));
        host = QDBusConnection::connectToBus(session.address(), QStringLiteral("host"));
        QVERIFY(host.isConnected());
        DBusMenuExporter::registerTypes();
    }

    // A panel that starts after the program, and one that restarts again and again: the item
    // registers with each new watcher, once.
    void registersWithEveryWatcher()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("program1"));
        QMenu menu;
        StatusNotifierItem item(bus, menu);
        QSignalSpy shown(&item, &StatusNotifierItem::shownChanged);
        // Nobody owns the watcher's name yet. The pause runs the event loop, so an item that
        // wrongly took itself for shown would have had the time to say so.
        QTest::qWait(200);
        QVERIFY(!item.isShown());

        // A round is one life of a panel. Both transitions are waited for, so the next watcher
        // cannot take the name before the item has noticed that the last one left.
        for (int round = 0; round < 20; ++round) {
            auto watcher = std::make_unique<FakeWatcher>(session.address(), round);
            QTRY_VERIFY_WITH_TIMEOUT(item.isShown(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(watcher->m_items, QStringList{item.serviceName()}, 10000);
            watcher.reset();
            QTRY_VERIFY_WITH_TIMEOUT(!item.isShown(), 10000);
        }
        // Two changes a round, on and off, make 40 in 20 rounds. A change that was reported twice
        // or missed would move the count.
        QCOMPARE(shown.size(), 40);
        QVERIFY(item.serviceName().startsWith(QStringLiteral("org.kde.StatusNotifierItem-")));
        QDBusConnection::disconnectFromBus(QStringLiteral("program1"));
    }

    // What a host reads: status, tooltip, icon, and the menu as the program's own QMenu has it;
    // a click on an item that is disabled or hidden does nothing.
    void hostReadsStateAndMenu()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("program2"));
        QMenu menu;
        // The order of the entries fixes the indices used below: 0 the state, 1 Allow, 2 the
        // separator, 3 the checkable entry, 4 the hidden one.
        QAction *state = menu.addAction(QStringLiteral("等待连接"));
        state->setEnabled(false);
        QAction *allow = menu.addAction(QStringLiteral("允许"));
        menu.addSeparator();
        QAction *check = menu.addAction(QStringLiteral("登录时启动_&x"));
        check->setCheckable(true);
        QAction *hidden = menu.addAction(QStringLiteral("拒绝"));
        hidden->setVisible(false);
        int allowed = 0, denied = 0;
        connect(allow, &QAction::triggered, this, [&] { ++allowed; });
        connect(hidden, &QAction::triggered, this, [&] { ++denied; });

        StatusNotifierItem item(bus, menu);
        item.setToolTip(QStringLiteral("页灵：等待连接"), QStringLiteral("设备 A1B2 等待确认"));
        item.setIcon(QIcon(QPixmap(16, 16)));
        const QString service = item.serviceName();
        // Reads through host, a connection other than the program's, so each value crosses the bus
        // as it would for a panel.
        const auto get = [&](const QString &name) {
            return busProperty(host, service, QStringLiteral("/StatusNotifierItem"),
                               QStringLiteral("org.kde.StatusNotifierItem"), name);
        };
        QCOMPARE(get(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        item.setNeedsAttention(true);
        QCOMPARE(get(QStringLiteral("Status")).toString(), QStringLiteral("NeedsAttention"));
        QCOMPARE(get(QStringLiteral("Id")).toString(), QStringLiteral("flipmote"));
        QCOMPARE(get(QStringLiteral("ItemIsMenu")).toBool(), false);
        // A D-Bus structure stays packed in a QDBusArgument until it is streamed into a matching
        // type; the pixmaps below need the same.
        SniToolTip tip;
        get(QStringLiteral("ToolTip")).value<QDBusArgument>() >> tip;
        QCOMPARE(tip.title, QStringLiteral("页灵：等待连接"));
        QCOMPARE(tip.description, QStringLiteral("设备 A1B2 等待确认"));
        SniPixmaps pixmaps;
        get(QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
        QVERIFY(!pixmaps.isEmpty());
        // ARGB takes four bytes per pixel, so a pixmap of 16 by 16 has to carry 1024 bytes. The
        // size the item reports is used, whichever sizes it sends.
        QCOMPARE(pixmaps.first().argb.size(), pixmaps.first().width * pixmaps.first().height * 4);
        const QString menuPath = get(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
        QCOMPARE(menuPath, QStringLiteral("/MenuBar"));

        QDBusMessage call = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for all
        // properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = host.call(call, QDBus::BlockWithGui);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        DBusMenuLayout layout;
        // The revision of the menu is the first return value, so the layout is the one at index 1.
        reply.arguments().at(1).value<QDBusArgument>() >> layout;
        // Disabled and hidden entries belong to the layout as well, marked by their properties,
        // which is why all five are there.
        QCOMPARE(layout.children.size(), 5);
        const auto props = [&](int i) { return layout.children.at(i).properties; };
        QCOMPARE(props(0).value(QStringLiteral("label")).toString(), QStringLiteral("等待连接"));
        // Compared as a variant on purpose of strictness: a property left out would give an
        // invalid QVariant and fail, while toBool would turn it into false.
        QCOMPARE(props(0).value(QStringLiteral("enabled")), QVariant(false));
        QCOMPARE(props(2).value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
        // Qt marks a mnemonic with &, dbusmenu with an underscore, and a literal underscore is
        // doubled there. The text _&x therefore becomes two underscores for the literal one and a
        // third for the mnemonic, then x.
        QCOMPARE(props(3).value(QStringLiteral("label")).toString(), QStringLiteral("登录时启动___x"));
        QCOMPARE(props(3).value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
        QCOMPARE(props(4).value(QStringLiteral("visible")), QVariant(false));

        // Sends what a panel sends for a click: the item's id, the kind of event, a data value and
        // a timestamp. The ids come from the layout read above, so a click can refer to a state of
        // the menu that has changed since.
        const auto click = [&](int i) {
            QDBusMessage event = QDBusMessage::createMethodCall(
                service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
            event << layout.children.at(i).id << QStringLiteral("clicked")
                  << QVariant::fromValue(QDBusVariant(QString())) << uint(0);
            host.call(event, QDBus::BlockWithGui);
        };
        click(1);
        click(4); // hidden
        // Changed after the panel read its layout: the next click comes from a host that still
        // takes the entry for enabled, and the program has to refuse it by itself.
        allow->setEnabled(false);
        QTest::qWait(50);
        click(1); // disabled now
        // Of the three clicks sent, the first alone may count. This line waits for it; the pause
        // after it gives a wrongly accepted click the time to arrive before the number is compared
        // again.
        QTRY_COMPARE(allowed, 1);
        QTest::qWait(100);
        QCOMPARE(allowed, 1);
        QCOMPARE(denied, 0);

        // A change of the menu is announced to the host, once for a burst of changes.
        SignalCounter layouts;
        QVERIFY(host.connect(service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                             QStringLiteral("LayoutUpdated"), &layouts, SLOT(hit())));
        // The ten changes are made without going back to the event loop, so they form one burst.
        for (int i = 0; i < 10; ++i)
            state->setText(QStringLiteral("已连接 %1 台").arg(i));
        QTRY_COMPARE(layouts.n, 1);
        // The count is already 1 here. The pause lets a late second announcement show itself.
        QTest::qWait(200);
        QCOMPARE(layouts.n, 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("program2"));
    }

    // One notification per question, replaced in place, closed when answered elsewhere; its
    // buttons answer only the question it shows now.
    void questionNotification()
    {
        // The capability list steers the notice: with "actions" it may offer buttons, and with
        // "body-markup" it has to escape the text it is given.
        FakeNotifications server(session.address(),
                                 {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
        QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("program3"));
        Desktop::QuestionNotice notice(bus);
        QSignalSpy allowed(&notice, &Desktop::QuestionNotice::allowChosen);
        QSignalSpy denied(&notice, &Desktop::QuestionNotice::denyChosen);
        QSignalSpy opened(&notice, &Desktop::QuestionNotice::openChosen);
        Desktop::QuestionNotice::Texts texts{QStringLiteral("页灵"),
                                             QStringLiteral("有设备想控制这台电脑"),
                                             QStringLiteral("设备 <b>evil</b> & co"),
                                             QStringLiteral("允许"),
                                             QStringLiteral("拒绝"),
                                             QStringLiteral("打开"),
                                             QString()};
        notice.show(texts);
        QTRY_VERIFY(notice.isLive());
        QCOMPARE(server.shown.size(), 1);
        // The server reads markup, so the characters <, > and & of the plain text have to arrive
        // as entities; a device could otherwise put tags of its own into the notification.
        QCOMPARE(server.shown[0].body, QStringLiteral("设备 &lt;b&gt;evil&lt;/b&gt; &amp; co"));
        // No bare "allow" is offered. The keys carry something after a colon, which lets the
        // notice tell a button of the present question from one of an earlier question.
        QVERIFY(!server.shown[0].actions.contains(QStringLiteral("allow")));
        const uint first = server.lastId;
        const QString oldAllow = server.keyFor(QStringLiteral("allow"));
        QVERIFY(!oldAllow.isEmpty());

        // Twenty devices ask one after another: still one notification, replaced in place.
        for (int i = 0; i < 20; ++i) {
            texts.body = QStringLiteral("设备 %1").arg(i);
            notice.show(texts);
        }
        // The texts follow one another without a pause, and the test does not ask for all twenty
        // to reach the server. It asks that the last one does, and that whatever arrived replaced
        // the first notification.
        QTRY_COMPARE(server.shown.last().body, QStringLiteral("设备 19"));
        // Begins at 1 because entry 0 is the first Notify, which had nothing to replace.
        for (int i = 1; i < server.shown.size(); ++i)
            QCOMPARE(server.shown[i].replaces, first);
        QTRY_VERIFY(notice.isLive());

        // A click on the old question's Allow, or on another notification, answers nothing.
        server.invoke(first, oldAllow);
        // The key is the current one but the id belongs to another notification. ActionInvoked
        // signals reach each listener, so the notice has to compare the id too.
        server.invoke(first + 1, server.keyFor(QStringLiteral("allow")));
        // The id fits but the key has no part after a colon, so it was not among those offered.
        server.invoke(first, QStringLiteral("allow"));
        QTest::qWait(200);
        QCOMPARE(allowed.size(), 0);
        // "default" is the click on the notification itself and not on a button: it opens the
        // question and answers nothing.
        server.invoke(first, QStringLiteral("default"));
        QTRY_COMPARE(opened.size(), 1);
        // A choice does not end the notice. The same live notification reports Deny and afterwards
        // Allow, and closing it is left to withdraw.
        server.invoke(first, server.keyFor(QStringLiteral("deny")));
        QTRY_COMPARE(denied.size(), 1);
        server.invoke(first, server.keyFor(QStringLiteral("allow")));
        QTRY_COMPARE(allowed.size(), 1);

        // Answered elsewhere: taken back, and its buttons are dead.
        const QString liveAllow = server.keyFor(QStringLiteral("allow"));
        notice.withdraw();
        QTRY_COMPARE(server.closed, QList<uint>{first});
        // This key was good a moment ago and the id is still right, so the withdrawal alone is
        // what makes the click count for nothing.
        server.invoke(first, liveAllow);
        QTest::qWait(200);
        QCOMPARE(allowed.size(), 1);
        QDBusConnection::disconnectFromBus(QStringLiteral("program3"));
    }

    // Servers that cannot help: no buttons, errors, or nobody there. Nothing is allowed and
    // nothing waits on them.
    void notificationServersThatCannotHelp()
    {
        {
            // The server would take buttons if they were sent; leaving them out is the notice's
            // own decision, made from a capability list without "actions".
            FakeNotifications plain(session.address(), {QStringLiteral("body")});
            QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("program4"));
            Desktop::QuestionNotice notice(bus);
            notice.show({QStringLiteral("页灵"), QStringLiteral("s"), QStringLiteral("设备 <A1B2>"),
                         QStringLiteral("允许"), QStringLiteral("拒绝"), QStringLiteral("打开"),
                         QStringLiteral("在托盘菜单里回答。")});
            QTRY_VERIFY(notice.isLive());
            QCOMPARE(plain.shown.size(), 1);
            QVERIFY(plain.shown[0].actions.isEmpty());
            // Plain text where the server reads no markup, with where to answer.
            QCOMPARE(plain.shown[0].body, QStringLiteral("设备 <A1B2>\n在托盘菜单里回答。"));
            QDBusConnection::disconnectFromBus(QStringLiteral("program4"));
        }
        // First a server that answers Notify with an error, then none at all: failing stays null
        // and nobody owns the name. The block above has ended, so its server has already given the
        // name back.
        for (const bool present : {true, false}) {
            std::unique_ptr<FakeNotifications> failing;
            if (present)
                failing = std::make_unique<FakeNotifications>(session.address(), QStringList{QStringLiteral("actions")},
                                                              true);
            QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("program5"));
            QuestionPrompt prompt(QuestionPrompt::Surface::notice, bus);
            QSignalSpy answers(&prompt, &ApprovalPrompt::answered);
            QElapsedTimer clock;
            clock.start();
            prompt.ask(question(QStringLiteral("A1B2")));
            // ask has to hand the question over and return. Half a second leaves room for a slow
            // machine but not for a D-Bus timeout.
            QVERIFY(clock.elapsed() < 500);
            QTest::qWait(300);
            QVERIFY(!prompt.notice().isLive());
            // The window may not have been created yet, so both a null pointer and a hidden window
            // are right.
            QVERIFY(!prompt.dialog().window() || !prompt.dialog().window()->isVisible());
            QCOMPARE(answers.size(), 0);
            // The question is still there to be opened on request.
            prompt.openWindow();
            QVERIFY(prompt.dialog().window() && prompt.dialog().window()->isVisible());
            prompt.withdraw();
            QDBusConnection::disconnectFromBus(QStringLiteral("program5"));
        }
    }

    // Announced, a question opens no window by itself; Allow from the notification keeps the
    // question's first-moment rule.
    void announcedQuestion()
    {
        FakeNotifications server(session.address(), {QStringLiteral("actions")});
        QDBusConnection bus = QDBusConnection::connectToBus(session.address(), QStringLiteral("program6"));
        QuestionPrompt prompt(QuestionPrompt::Surface::notice, bus);
        QSignalSpy answers(&prompt, &ApprovalPrompt::answered);
        prompt.ask(question(QStringLiteral("A1B2")));
        QTRY_VERIFY(prompt.notice().isLive());
        QVERIFY(!prompt.dialog().window() || !prompt.dialog().window()->isVisible());
        // Kept for the whole test: the second notification replaces the first and so has the same
        // id.
        const uint id = server.lastId;
        server.invoke(id, server.keyFor(QStringLiteral("allow")));
        // Too early: not taken, and the question is shown again for a later click.
        QTRY_COMPARE(server.shown.size(), 2);
        QCOMPARE(answers.size(), 0);
        // Counted from after the second notification, so the whole delay has passed whichever
        // moment it is measured from.
        QTest::qWait(ApprovalDialog::allowDelayMs);
        QTRY_VERIFY(prompt.notice().isLive());
        // keyFor reads the latest Notify, so this is the key of the second notification, sent with
        // the id both share.
        server.invoke(id, server.keyFor(QStringLiteral("allow")));
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).at(0).toInt(), 0);
        // The test does not withdraw anything here: once the question is answered, the prompt has
        // to close the notification by itself.
        QTRY_COMPARE(server.closed, QList<uint>{id});
        QDBusConnection::disconnectFromBus(QStringLiteral("program6"));
    }
};

// The menu and the approval window are widgets, so the test needs a full QApplication and not just
// an event loop.
QTEST_MAIN(TestTrayItem)
#include "test_trayitem.moc"
