// The BlueZ back end against a fake bluetoothd on a private system bus, driven end to end
// through the real Broadcaster.
#include "bluez/adapterwatch.h"
#include "bluez/bluezperipheral.h"
#include "bluez/bonding.h"
#include "bluez/centralidentity.h"
#include "bluez/systempairingwatch.h"
#include "diag/diag.h"
#include "fakes/fakebluez.h"
#include "fakes/fakeperipheral.h"
#include "fakes/recordingdelegate.h"
#include "fakes/recordinglog.h"
#include "fakes/recordingplatform.h"
#include "fakes/resident.h"
#include "injector/keyinjector.h"
#include "injector/pointerpacer.h"
#include "link/remotelink.h"
#include "peripheral/broadcaster.h"
#include "peripheral/remotelabels.h"
#include "peripheral/settingstruststore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// In milliseconds. The waits poll and end as soon as their condition holds, so a generous limit
// costs time only when a test fails.
constexpr int timeout = 10000;

// The program as the application builds it, with the BlueZ back end, the log and the trusted
// list in the test's XDG folders, and a scripted dialog.
struct Stack {
    // Handed to both the manager factory and the Broadcaster, so it has to outlive them. Members
    // go in reverse order of declaration, and log stands before broadcaster for that reason.
    Diag::FileLog log;
    // The store and the prompt are shared with the Broadcaster's environment and kept here too, so
    // that a test can read what was saved and script the user's answers while the program runs.
    std::shared_ptr<SettingsTrustStore> store = std::make_shared<SettingsTrustStore>();
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::unique_ptr<Broadcaster> broadcaster;
    QList<RemoteCommand> executed;
    QList<RemoteExtra> extras;

    // Without a name the back end picks the adapter itself. A name such as hci0 or an address ties
    // it to that one, as servesOnlyOnTheChosenAdapter checks.
    explicit Stack(const QString &adapter = {})
    {
        Broadcaster::Environment env;
        env.makeManager = Bluez::peripheralManagerOn(adapter, log);
        env.approvalPrompt = prompt;
        env.trustStore = store;
        // The device info value is made from this name without its spaces:
        // readValueAnswersFromTheOffset expects OfficeDesk2, which is 11 bytes.
        env.computerName = [] { return QStringLiteral("Office Desk 2"); };
        broadcaster = std::make_unique<Broadcaster>(std::move(env), log);
        // Commands are recorded in the order they are delivered, so a test can compare the whole
        // list. The ping that asks for approval does not turn up in it.
        QObject::connect(broadcaster.get(), &Broadcaster::commandReceived, broadcaster.get(),
                         [this](RemoteCommand c) { executed << c; });
        QObject::connect(broadcaster.get(), &Broadcaster::extraReceived, broadcaster.get(),
                         [this](RemoteExtra e) { extras << e; });
    }

    // The words the user reads. Tests compare these and not an inner state, so a change of wording
    // has to be made in the expectations as well.
    QString status() const { return broadcaster->status().text(); }
};

// The back end alone with a delegate that publishes the program's service and records what
// reaches it: what the Broadcaster makes of it is tested elsewhere.
struct Bare {
    // One primary service with the command characteristic alone, writable with and without a
    // response. That is enough for a write to reach the delegate, and less than what the
    // Broadcaster publishes.
    RecordingDelegate delegate{
        Bt::Service{RemoteLink::service(),
                    true,
                    {Bt::Characteristic{RemoteLink::command(), Bt::propertyWriteWithoutResponse | Bt::propertyWrite,
                                        std::nullopt}}},
        Bt::AdvertisementData{QStringLiteral("Flipmote"), {RemoteLink::service()}}};
    RecordingLog log;
    // Declared after the delegate and the log it is given, and so destroyed before either of them.
    std::unique_ptr<Bt::PeripheralManager> manager;

    // Covers both ways to a manager: the direct one, which leaves the adapter open, and the
    // factory bound to one adapter, which is called here at once with the delegate.
    explicit Bare(const QString &adapter = {})
        : manager(adapter.isEmpty() ? Bluez::makePeripheralManager(delegate, log)
                                    : Bluez::peripheralManagerOn(adapter, log)(delegate))
    {}
};

// Control steps as "Method" or "Method:0|1" for the one boolean some take.
void run(FakeBluez &fake, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QStringList parts = step.split(QLatin1Char(':'));
        QVariantList args;
        // "SetPowered:0" becomes SetPowered(false), and "Restart" is called without arguments. The
        // cast matters because the D-Bus type follows from the variant's type: an int would go out
        // as a number and not as a boolean.
        if (parts.size() > 1)
            args << bool(parts.at(1).toInt());
        fake.control(parts.at(0), args);
    }
}

// The status once everything is registered and no remote is connected. Tests wait for it apart
// from published(), which looks at the fake's side and can be true before bluetoothd's answer has
// reached the program.
const QString waitingText = QStringLiteral("等待连接");
// The address of the fake's adapter. Identifiers are worked out from it together with the device's
// address, so idOf gives the expected value only as long as the fake uses this one.
const QString adapterAddress = QStringLiteral("00:1A:7D:DA:71:13");
// What the header says while remotes cannot reach us, by reason.
const QString noAdapterText = QStringLiteral("没有蓝牙适配器");
// Told apart from the next text: here the bus works and bluetoothd is not on it, there the bus
// itself is gone.
const QString noBluetoothdText = QStringLiteral("蓝牙服务没有运行");
const QString noBusText = QStringLiteral("连不上系统总线");

// The fake reports UUIDs as the program registered them, in lower case and without the braces that
// QUuid prints by default.
QString lower(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// Takes the first return value of a recorded reply, which JSON holds as an array of numbers, and
// turns it back into bytes. A reply without values gives no bytes.
QByteArray bytes(const QJsonValue &reply)
{
    QByteArray out;
    for (const QJsonValue &b : reply.toArray().at(0).toArray())
        out.append(char(b.toInt()));
    return out;
}

} // namespace

// The private system bus lives as long as the class, while init makes a new fake bluetoothd for
// each test and cleanup drops it. A test builds a Stack for the whole program or a Bare for the
// back end alone, acts through the fake's control, write and call, and then compares two sides:
// the registrations the fake holds, and what the program shows, logs or stores.
class TestBluezPeripheral : public QObject
{
    Q_OBJECT

    PrivateSystemBus m_bus;
    // Kept through all tests, so init has to clear what the test before has stored and logged.
    QTemporaryDir m_home;
    // A pointer because the fake is replaced during the run, by init and by restartSystemBus.
    std::unique_ptr<FakeBluez> m_fake;
    // Belongs to the present fake. Whoever makes a new fake has to add the phone again, with the
    // same address if its approval is to go on counting.
    QDBusObjectPath m_phone;

    FakeBluez &fake() { return *m_fake; }

    // Exactly one application and one advertisement, nothing half-way.
    bool published()
    {
        // All three numbers come from one snapshot, so they hold at the same moment. "pending"
        // counts registrations the fake has not answered yet, and an old registration left beside
        // a new one shows as a size of 2.
        const QJsonObject r = fake().registrations();
        return r.value(QStringLiteral("apps")).toArray().size() == 1
               && r.value(QStringLiteral("ads")).toArray().size() == 1
               && r.value(QStringLiteral("pending")).toInt() == 0;
    }

    // The fake goes on counting over its own Stop and Start, which registersExactlyOnceAgain
    // relies on. A method that was not called yet has no entry and reads as 0.
    int calls(const QString &method) { return fake().registrations()[QStringLiteral("calls")][method].toInt(); }

    // Waits for the outcome of a write, read or call by the id it was given. An empty object means
    // that no answer came in time, which badInput checks for.
    QJsonObject answer(quint32 id) { return fake().waitForResult(id, timeout); }

    // The identifier the program has to use for a device, derived from the adapter's and the
    // device's address. The result is dereferenced without a check, so the address has to be well
    // formed.
    static QString idOf(const QString &address)
    {
        return Bluez::CentralIdentity::identifierFor(adapterAddress, address)->text();
    }

    // Opened anew on each call, because the program goes on writing while a test looks. A file
    // that does not exist yet reads as an empty text.
    QString diagLog()
    {
        QFile file(m_home.filePath(QStringLiteral("Flipmote/diag.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Polls with the event loop running, since the step that writes the line may still be under
    // way when the test asks for it.
    bool logged(const QString &text)
    {
        return QTest::qWaitFor([&] { return diagLog().contains(text); }, timeout);
    }

    // A phone that connects from a resolvable private address and hands over this identity
    // address when it bonds.
    QDBusObjectPath privatePhone(const QString &address, const QString &identity)
    {
        // Until it bonds, the device goes by its private address; the fake keeps the identity for
        // the moment a pairing succeeds.
        const QDBusObjectPath path = fake().addDevice(address, QStringLiteral("random"));
        fake().control(QStringLiteral("SetIdentity"), {QVariant::fromValue(path), identity, QStringLiteral("public")});
        return path;
    }

    // The fake's own view of one device, from which tests read "connected" and "bonded". A path
    // the fake does not know gives an empty object.
    QJsonObject device(const QDBusObjectPath &path)
    {
        return fake().registrations()[QStringLiteral("devices")][path.path()].toObject();
    }
    // Pairings are counted from the start of the fake and the number does not go down again, while
    // agents() gives those registered at this moment.
    int pairs() { return fake().registrations()[QStringLiteral("pairs")].toArray().size(); }
    int agents() { return fake().registrations()[QStringLiteral("agents")].toArray().size(); }

    // Lets the phone ask once and the scripted user allow it; returns the identifier kept.
    QString trust(Stack &stack, const QDBusObjectPath &device)
    {
        // The list has to grow by one, so this suits a device that is not in it yet. The new entry
        // is read from the end of the list.
        const qsizetype before = stack.broadcaster->trustedCentrals().size();
        // Scripted before the write goes out, because the question may already be asked while
        // answer() is waiting. Index 0 is Allow.
        stack.prompt->answers.push_back(0);
        // A ping raises the question without leaving a command behind, so tests can go on to
        // compare executed from an empty list.
        answer(fake().write(device, QByteArray(1, RemoteCommand::ping), RemoteLink::command()));
        if (!QTest::qWaitFor([&] { return stack.broadcaster->trustedCentrals().size() == before + 1; }, timeout))
            return {};
        // Read after the wait: a phone that bonds in the meantime may already stand here under its
        // identity. A timeout gives an empty text instead, which callers check for.
        return stack.broadcaster->trustedCentrals().constLast().text();
    }

    // The bus daemon goes away with bluetoothd on it, and both come back after a while.
    bool restartSystemBus(Stack &stack, int downMs)
    {
        // The fake goes before the bus it is connected to.
        m_fake.reset();
        m_bus.stop();
        // The program has to notice the loss first; otherwise the new bus could be up before the
        // test knows that the old one was missed.
        if (!QTest::qWaitFor([&] { return stack.status() == noBusText; }, timeout))
            return false;
        // Lengthens the outage beyond the moment it was noticed. With 0 the bus comes back right
        // away.
        QTest::qWait(downMs);
        QString error;
        if (!m_bus.start(&error))
            return false;
        // The new daemon has to run before a fake can connect to it. The fake is new as well, with
        // its counts and devices starting from nothing.
        m_fake = std::make_unique<FakeBluez>(m_bus.address());
        if (!m_fake->start(&error))
            return false;
        // The same address as before gives the same identifier, so an approval from before the
        // restart still fits the phone.
        m_phone = fake().addDevice(QStringLiteral("7A:10:3C:55:9E:01"));
        return true;
    }

    // The same, for a device whose entry may move while this waits: done once the user was
    // asked and allowed it.
    bool allow(Stack &stack, const QDBusObjectPath &device)
    {
        // Counts questions and not trusted entries, since a bonding that follows can put an entry
        // under another identifier. The empty list of answers shows that the scripted one was
        // really taken.
        const qsizetype asked = stack.prompt->questions.size();
        stack.prompt->answers.push_back(0);
        answer(fake().write(device, QByteArray(1, RemoteCommand::ping), RemoteLink::command()));
        return QTest::qWaitFor(
            [&] { return stack.prompt->questions.size() == asked + 1 && stack.prompt->answers.empty(); }, timeout);
    }

    // Reads the paths from what the program registered instead of assuming them, so the service
    // has to be published. Characteristics 0 and 1 are the command and the device info, an order
    // publishesTheServiceAndAdvertisement checks. A word other than command, info or app gives the
    // path of the advertisement.
    QString objectPath(const QString &which)
    {
        const QJsonObject r = fake().registrations();
        const QJsonObject app = r.value(QStringLiteral("apps")).toArray().at(0).toObject();
        const QJsonArray chars = app.value(QStringLiteral("services"))
                                     .toArray()
                                     .at(0)
                                     .toObject()
                                     .value(QStringLiteral("characteristics"))
                                     .toArray();
        if (which == QLatin1String("command"))
            return chars.at(0).toObject().value(QStringLiteral("path")).toString();
        if (which == QLatin1String("info"))
            return chars.at(1).toObject().value(QStringLiteral("path")).toString();
        if (which == QLatin1String("app"))
            return app.value(QStringLiteral("path")).toString();
        return r.value(QStringLiteral("ads")).toArray().at(0).toObject().value(QStringLiteral("path")).toString();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_bus.start(&error), qPrintable(error));
        QVERIFY(m_home.isValid());
        // Set before the first store or log exists, so the tests leave the settings and the log of
        // whoever runs them alone.
        qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8()); // the diagnostic log
    }

    void init()
    {
        // An empty list is written and waited for, since saving goes on in the background: without
        // the wait, the Stack of the next test could still load the devices of the last one.
        SettingsTrustStore cleared;
        cleared.save({});
        QVERIFY(cleared.waitForSaves(5000));
        // Removed so that searching and counting lines sees what the present test wrote and
        // nothing else.
        QFile::remove(m_home.filePath(QStringLiteral("Flipmote/diag.log")));
        m_fake = std::make_unique<FakeBluez>(m_bus.address());
        QString error;
        QVERIFY2(m_fake->start(&error), qPrintable(error));
        // Added before a test builds its Stack, so the program finds this phone in bluetoothd's
        // inventory.
        m_phone = fake().addDevice(QStringLiteral("7A:10:3C:55:9E:01"));
        QVERIFY(!m_phone.path().isEmpty());
    }

    // Qt Test calls this after a failed test too. The Stack or Bare is local to the test function
    // and so is gone by now.
    void cleanup() { m_fake.reset(); }

    void publishesTheServiceAndAdvertisement()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), waitingText, timeout); // once bluetoothd has answered

        const QJsonObject r = fake().registrations();
        const QJsonArray services = r[QStringLiteral("apps")][0][QStringLiteral("services")].toArray();
        QCOMPARE(services.size(), 1);
        QCOMPARE(services[0][QStringLiteral("uuid")].toString(), lower(RemoteLink::service()));
        QCOMPARE(services[0][QStringLiteral("primary")].toBool(), true);
        const QJsonArray chars = services[0][QStringLiteral("characteristics")].toArray();
        // The order is the command, the device info and the extras; objectPath depends on the
        // first two places.
        QCOMPARE(chars.size(), 3);
        QCOMPARE(chars[0][QStringLiteral("uuid")].toString(), lower(RemoteLink::command()));
        // JSON arrays are equal only with their elements in the same order, so the order of the
        // flags is fixed here too.
        QCOMPARE(chars[0][QStringLiteral("flags")].toArray(),
                 QJsonArray({QStringLiteral("write-without-response"), QStringLiteral("write")}));
        QCOMPARE(chars[1][QStringLiteral("uuid")].toString(), lower(RemoteLink::deviceInfo()));
        QCOMPARE(chars[1][QStringLiteral("flags")].toArray(), QJsonArray({QStringLiteral("read")}));
        QCOMPARE(chars[2][QStringLiteral("uuid")].toString(), lower(RemoteLink::extras()));
        QCOMPARE(chars[2][QStringLiteral("flags")].toArray(),
                 QJsonArray({QStringLiteral("write-without-response"), QStringLiteral("write")}));

        const QJsonObject ad = r[QStringLiteral("ads")][0][QStringLiteral("properties")].toObject();
        // Of BlueZ's two kinds of advertisement, "peripheral" is the one that can be connected to;
        // a phone could see a "broadcast" but not open a link.
        QCOMPARE(ad[QStringLiteral("Type")].toString(), QStringLiteral("peripheral"));
        QCOMPARE(ad[QStringLiteral("LocalName")].toString(), QStringLiteral("Flipmote"));
        QCOMPARE(ad[QStringLiteral("ServiceUUIDs")].toArray(), QJsonArray({lower(RemoteLink::service())}));
    }

    void writesReachTheBroadcasterInOrderUnderAStableIdentifier()
    {
        const QDBusObjectPath watch = fake().addDevice(QStringLiteral("5C:F3:70:11:22:33"), QStringLiteral("random"));
        QString phone, other;
        {
            // The first run of the program ends with this block. What the second run knows about
            // the devices then comes from the stored list and from bluetoothd.
            Stack first;
            QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
            phone = trust(first, m_phone);
            other = trust(first, watch);
            QVERIFY(first.executed.isEmpty());
        }
        // A name-based UUID: the third group begins with the version 5 and the fourth with 8, 9, A
        // or B for the variant, all in upper case. Being derived from the addresses, it comes out
        // the same in each run, which the second Stack depends on.
        static const QRegularExpression version5(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
        QVERIFY2(version5.match(phone).hasMatch(), qPrintable(phone));
        QVERIFY(other != phone);
        // The first manager took its registrations with it.
        QTRY_COMPARE_WITH_TIMEOUT(fake().registrations()[QStringLiteral("apps")].toArray().size(), 0, timeout);

        // A fresh manager learns both devices from bluetoothd's inventory: interleaved writes
        // go on in the order they came.
        Stack second;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(
            answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        // One batch over two devices: the first write is the watch's and the other two are the
        // phone's. Order has to hold across devices and not just within one.
        const QList<quint32> ids = fake().writeMany(
            {{watch, QByteArray("\x03")}, {m_phone, QByteArray("\x02")}, {m_phone, QByteArray("\x04")}},
            RemoteLink::command());
        QCOMPARE(ids.size(), 3);
        for (quint32 id : ids)
            QCOMPARE(answer(id)[QStringLiteral("ok")].toBool(), true);
        // The bytes 01, 03, 02 and 04 in the order they were sent. Handling the devices one after
        // another would have put the phone's 02 ahead of the watch's 03.
        QCOMPARE(second.executed, (QList<RemoteCommand>{RemoteCommand::next, RemoteCommand::startPresentation,
                                                        RemoteCommand::previous, RemoteCommand::endPresentation}));
        // Both devices were approved in the first run, so nobody is asked again.
        QVERIFY(second.prompt->questions.isEmpty());
        QCOMPARE(texts(second.broadcaster->trustedCentrals()), (QStringList{phone, other}));
    }

    void servesOnlyOnTheChosenAdapter_data()
    {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<bool>("serves");
        QTest::newRow("by name") << "hci0" << true;
        QTest::newRow("by address") << "00:1A:7D:DA:71:13" << true;
        QTest::newRow("another one") << "hci1" << false;
    }

    void servesOnlyOnTheChosenAdapter()
    {
        QFETCH(QString, adapter);
        QFETCH(bool, serves);
        // The row gives the same adapter by name or by address; the third names one that the fake
        // does not have.
        Stack stack(adapter);
        if (serves) {
            QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
            return;
        }
        // An adapter is there, but not the chosen one, so the program has to say that it has none
        // and must not fall back to hci0.
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), noAdapterText, timeout);
        // Not even when the one there is power-cycled.
        fake().control(QStringLiteral("SetPowered"), {false});
        fake().control(QStringLiteral("SetPowered"), {true});
        // Something that must not happen cannot be polled for, so the test gives it a fixed time
        // and looks at the counts afterwards.
        QTest::qWait(300);
        QCOMPARE(calls(QStringLiteral("RegisterApplication")), 0);
        QCOMPARE(stack.status(), noAdapterText);
    }

    void strangersNeverHoldUpATrustedPhone()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        // Approved and known beforehand, so the phone's later write needs neither a question nor a
        // look-up.
        QVERIFY(!trust(stack, m_phone).isEmpty());

        // 200 writers whose objects we never saw announced, each costing a slow look-up, then
        // the phone; every write must be answered and the phone's command must not wait.
        fake().control(QStringLiteral("SetLookupDelay"), {3000u});
        QList<std::pair<QDBusObjectPath, QByteArray>> writes;
        for (int i = 0; i < 200; ++i) {
            // The number is spread over the last two octets in hexadecimal: 199 gives 00 and c7.
            // All 200 writers thus have addresses of their own.
            const QString address = QStringLiteral("4A:00:00:00:%1:%2")
                                        .arg(i / 256, 2, 16, QLatin1Char('0'))
                                        .arg(i % 256, 2, 16, QLatin1Char('0'));
            const QDBusMessage reply =
                fake().control(QStringLiteral("AddUnannouncedDevice"), {address, QStringLiteral("random")});
            writes.append({qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)), QByteArray("\x01")});
        }
        // Last in the batch, behind all 200 strangers. A queue that looked up one writer after
        // another would make it wait for the whole lot.
        writes.append({m_phone, QByteArray("\x02")});
        const QList<quint32> ids = fake().writeMany(writes, RemoteLink::command());
        QCOMPARE(ids.size(), writes.size());
        for (quint32 id : ids) {
            const QJsonObject result = answer(id);
            QVERIFY2(result[QStringLiteral("ok")].toBool(), qPrintable(QJsonDocument(result).toJson()));
        }
        // The strangers sent 01 and the phone 02, so a single "previous" shows that the phone's
        // command went through and that none of theirs did.
        QTRY_COMPARE_WITH_TIMEOUT(stack.executed, QList<RemoteCommand>{RemoteCommand::previous}, timeout);
        // Carried out while the strangers' look-ups were still under way, a few at a time.
        const int lookups = fake().registrations()[QStringLiteral("lookups")].toInt();
        // More than 0 shows that strangers were being looked up at all; 8 is the most that may
        // have been started for the 200 of them by the time the phone's command was carried out.
        QVERIFY2(lookups > 0 && lookups <= 8, qPrintable(QString::number(lookups)));
    }

    void readValueAnswersFromTheOffset_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("whole") << 0 << QByteArray("OfficeDesk2");
        // Offset 6 skips "Office". The next row begins at 11, the length of the value, where
        // nothing is left.
        QTest::newRow("tail") << 6 << QByteArray("Desk2");
        QTest::newRow("at the end") << 11 << QByteArray();
        // An offset beyond the 11 bytes is answered with an empty value and not with an error: the
        // test asks for "ok" in this row too.
        QTest::newRow("past the end") << 300 << QByteArray();
    }

    void readValueAnswersFromTheOffset()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, expected);
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        const QJsonObject r = answer(fake().read(m_phone, quint16(offset), RemoteLink::deviceInfo()));
        QVERIFY2(r[QStringLiteral("ok")].toBool(), qPrintable(r[QStringLiteral("error")].toString()));
        QCOMPARE(bytes(r[QStringLiteral("reply")]), expected);
    }

    void registersExactlyOnceAgain_data()
    {
        // The table names an event and the words shown while it lasts. In the "late" row
        // bluetoothd is already stopped when the program starts, so nothing has been registered
        // before the event.
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("power cycle") << "power" << QStringLiteral("蓝牙未开");
        QTest::newRow("adapter removed and back") << "adapter" << noAdapterText;
        QTest::newRow("bluetoothd restarts") << "restart" << noBluetoothdText;
        QTest::newRow("bluetoothd starts late") << "late" << noBluetoothdText;
    }

    void registersExactlyOnceAgain()
    {
        QFETCH(QString, event);
        QFETCH(QString, meanwhile);
        if (event == QLatin1String("late"))
            fake().control(QStringLiteral("Stop"));
        Stack stack;
        if (event != QLatin1String("late")) {
            QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
            QVERIFY(!trust(stack, m_phone).isEmpty());
        }

        // The first step breaks something and the second one mends it. The "late" row has no first
        // step, because its Stop came before the Stack was made.
        const QStringList steps = event == QLatin1String("power")     ? QStringList{"SetPowered", "SetPowered"}
                                  : event == QLatin1String("adapter") ? QStringList{"RemoveAdapter", "AddAdapter"}
                                  : event == QLatin1String("restart") ? QStringList{"Stop", "Start"}
                                                                      : QStringList{QString(), "Start"};
        // Taken before the event, so that the checks below look at the difference. They then fit
        // the late row, which starts from nothing, as well as the others, which have registered
        // once.
        const int applications = calls(QStringLiteral("RegisterApplication"));
        const int advertisements = calls(QStringLiteral("RegisterAdvertisement"));
        if (!steps[0].isEmpty())
            fake().control(steps[0], steps[0] == QLatin1String("SetPowered") ? QVariantList{false} : QVariantList{});
        // The broken state has to be seen before it is mended; otherwise the second step could
        // overtake the program's reaction to the first.
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), meanwhile, timeout);
        fake().control(steps[1], steps[1] == QLatin1String("SetPowered") ? QVariantList{true} : QVariantList{});

        // Registered once more, and what was held before is gone.
        QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("RegisterAdvertisement")) == advertisements + 1 && published(),
                                 timeout);
        // One more and no further: a second attempt would show here even if it had ended in the
        // same registrations.
        QCOMPARE(calls(QStringLiteral("RegisterApplication")), applications + 1);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), waitingText, timeout); // once bluetoothd has answered
        if (event == QLatin1String("late"))
            QVERIFY(!trust(stack, m_phone).isEmpty());
        QCOMPARE(
            answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool(),
            true);
        // The phone was approved before the event, or just now in the late row, and its command is
        // carried out without a new question. The ping used for the approval is not in the list.
        QCOMPARE(stack.executed, QList<RemoteCommand>{RemoteCommand::next});
    }

    void accessDeniedIsShown()
    {
        fake().control(QStringLiteral("SetDenyAccess"), {true});
        Stack stack;
        // The words for a refused permission, so the user is not told that the adapter or
        // bluetoothd is absent.
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), QStringLiteral("蓝牙权限被拒绝"), timeout);
        QCOMPARE(fake().registrations()[QStringLiteral("apps")].toArray().size(), 0);
    }

    void publishesAgainOnceARefusalIsLifted_data()
    {
        QTest::addColumn<QStringList>("lifted");
        QTest::newRow("power cycle") << QStringList{"SetPowered:0", "SetPowered:1"};
        QTest::newRow("adapter back") << QStringList{"RemoveAdapter", "AddAdapter"};
        QTest::newRow("bluetoothd restart") << QStringList{"Restart"};
    }

    void publishesAgainOnceARefusalIsLifted()
    {
        fake().control(QStringLiteral("SetDenyAccess"), {true});
        Stack stack;
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), QStringLiteral("蓝牙权限被拒绝"), timeout);
        // Still refused: a power cycle tries once and stays refused, without looping.
        fake().control(QStringLiteral("SetPowered"), {false});
        fake().control(QStringLiteral("SetPowered"), {true});
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), QStringLiteral("蓝牙权限被拒绝"), timeout);
        // Lets the power cycle and the attempt it causes settle before the status is read once
        // more.
        QTest::qWait(200);
        QCOMPARE(stack.status(), QStringLiteral("蓝牙权限被拒绝"));

        fake().control(QStringLiteral("SetDenyAccess"), {false});
        QFETCH(QStringList, lifted);
        // The denial alone being lifted sends no signal to the program, so each row adds an event
        // after which it tries again.
        run(fake(), lifted);
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), waitingText, timeout);
        // The attempts made under the denial do not show in this count; what remains is the one
        // registration after it was lifted.
        QCOMPARE(calls(QStringLiteral("RegisterApplication")), 1);
    }

    void systemBusRestartIsSurvived()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        const QString phone = trust(stack, m_phone);
        QVERIFY(!phone.isEmpty());

        // Gone long enough for a few attempts to fail and the delay to grow.
        QVERIFY(restartSystemBus(stack, 2500));
        // Twice the usual limit, because the delay between attempts to reach the bus has grown
        // during the outage.
        QTRY_VERIFY_WITH_TIMEOUT(published(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), waitingText, timeout); // once bluetoothd has answered
        // The fake and its device objects are new, but the phone's address is not, so the
        // identifier and with it the approval still fit.
        QVERIFY(
            answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        QTRY_COMPARE_WITH_TIMEOUT(stack.executed, QList<RemoteCommand>{RemoteCommand::next}, timeout);
    }

    // The short form runs in the test command; FLIPMOTE_SOAK_CYCLES=2000 is the long form.
    void soakOfRestartsPowerCyclesAndAdapterLossWithWrites()
    {
        // A value that is unset, no number or not above 0 gives the 24 cycles of the short form.
        const int cycles = qEnvironmentVariableIntValue("FLIPMOTE_SOAK_CYCLES") > 0
                               ? qEnvironmentVariableIntValue("FLIPMOTE_SOAK_CYCLES")
                               : 24;
        // Memory is measured from this cycle on, after buffers and caches have filled. The default
        // gives 6 and four cycles give 2; a single cycle gives 0, so the baseline is set in that
        // case too.
        const int warmUp = std::min(6, cycles / 2);
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, m_phone).isEmpty());
        qint64 baseline = 0;
        // How many commands must have arrived so far. It is compared after each cycle, so a write
        // lost or carried out twice fails in the cycle where it happened.
        qsizetype executed = 0;
        for (int i = 0; i < cycles; ++i) {
            if (i == warmUp)
                baseline = residentKiB();
            // Writes in flight while the adapter goes: each must still be answered.
            QList<std::pair<QDBusObjectPath, QByteArray>> writes;
            // Ten writes, "next" and "previous" in turn.
            for (int w = 0; w < 10; ++w)
                writes.append({m_phone, QByteArray(1, char(w % 2 ? RemoteCommand::previous : RemoteCommand::next))});
            QList<quint32> ids = fake().writeMany(writes, RemoteLink::command());
            if (ids.isEmpty()) {
                // Seen once in 15 bus restarts under heavy load: the service was being published
                // again, and bluetoothd sends nothing to an application it is still reading.
                qWarning("soak: cycle %d found the service being published again", i);
                // Without ids nothing was sent, so the batch goes out again once the service is up
                // and is counted a single time.
                QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
                ids = fake().writeMany(writes, RemoteLink::command());
            }
            QCOMPARE(ids.size(), writes.size());
            // The four events take turns. In cases 0 and 1 the adapter goes while the writes are
            // under way and their answers are collected after the switch; in cases 2 and 3 they
            // are collected first, because the restart takes away the side that sent them.
            switch (i % 4) {
            case 0:
                fake().control(QStringLiteral("SetPowered"), {false});
                fake().control(QStringLiteral("SetPowered"), {true});
                break;
            case 1:
                fake().control(QStringLiteral("RemoveAdapter"));
                fake().control(QStringLiteral("AddAdapter"));
                break;
            case 2:
                for (quint32 id : ids)
                    QVERIFY(answer(id)[QStringLiteral("ok")].toBool());
                fake().control(QStringLiteral("Restart"));
                break;
            // In 24 cycles the bus itself goes down in cycles 7, 15 and 23. In 3, 11 and 19 this
            // case is just a batch of writes.
            case 3:
                for (quint32 id : ids)
                    QVERIFY(answer(id)[QStringLiteral("ok")].toBool());
                // Every other round: the bus itself goes (slow, so not every round).
                if (i % 8 == 7)
                    QVERIFY(restartSystemBus(stack, 0));
                break;
            }
            // The answers still owed from the cases in which the adapter went away under the
            // writes.
            if (i % 4 < 2) {
                for (quint32 id : ids)
                    QVERIFY(answer(id)[QStringLiteral("ok")].toBool());
            }
            executed += writes.size();
            // Far more than the usual limit: after a bus restart the program comes back through
            // its reconnect delays and then has to publish again.
            QTRY_VERIFY_WITH_TIMEOUT(published(), 60000);
            // A write after each event reaches the Broadcaster too.
            QVERIFY(answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")]
                        .toBool());
            ++executed;
            // Eleven commands a cycle, ten from the batch and one after the event, which makes 264
            // in the short form.
            QTRY_COMPARE_WITH_TIMEOUT(stack.executed.size(), executed, timeout);
        }
        const qint64 growth = residentKiB() - baseline;
        qInfo("soak: %d cycles, %lld writes, resident memory %+lld KiB after warm-up", cycles, qlonglong(executed),
              qlonglong(growth));
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine: resident size says nothing here.
        Q_UNUSED(growth);
#else
        // The limit of 2 MiB holds for the whole run and not for a cycle, so the long form finds
        // smaller leaks than the short one.
        QVERIFY2(growth <= 2048, qPrintable(QString::number(growth)));
#endif
        QVERIFY(published());
        // The phone still has its link, so the status counts one connected device and does not say
        // that it is waiting.
        QCOMPARE(stack.status(), QStringLiteral("已连接 1 台"));
    }

    void registrationFailures_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("status");
        // What stays registered after the failure: nothing when the application was refused, but
        // the application itself when just the advertisement was.
        QTest::addColumn<int>("apps");
        QTest::newRow("application") << "RegisterApplication"
                                     << QStringLiteral("发布服务失败：Failed to register application") << 0;
        QTest::newRow("advertisement") << "RegisterAdvertisement"
                                       << QStringLiteral("无法广播：Failed to register application") << 1;
    }

    void registrationFailures()
    {
        QFETCH(QString, method);
        QFETCH(QString, status);
        QFETCH(int, apps);
        // Fails one call of the named method. The attempt after the power cycle then goes through
        // without anything being reset.
        fake().control(QStringLiteral("FailNext"), {method, QStringLiteral("org.bluez.Error.Failed"),
                                                    QStringLiteral("Failed to register application")});
        Stack stack;
        // A single call and nothing pending: after a refusal the program waits for a new event and
        // does not repeat the call by itself.
        QTRY_VERIFY_WITH_TIMEOUT(calls(method) == 1 && fake().registrations()[QStringLiteral("pending")].toInt() == 0,
                                 timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), status, timeout);
        const QJsonObject r = fake().registrations();
        QCOMPARE(r[QStringLiteral("apps")].toArray().size(), apps);
        QCOMPARE(r[QStringLiteral("ads")].toArray().size(), 0);

        // The next power-on publishes again from a clean slate.
        const int advertisements = calls(QStringLiteral("RegisterAdvertisement"));
        fake().control(QStringLiteral("SetPowered"), {false});
        // Seen before the power comes back, so that the program has really taken in the loss and
        // not just the return.
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), QStringLiteral("蓝牙未开"), timeout);
        fake().control(QStringLiteral("SetPowered"), {true});
        // Counted as a difference, since the advertisement row has already made one call that was
        // refused. published() then checks that the application left over from that row does not
        // stand beside a new one.
        QTRY_VERIFY_WITH_TIMEOUT(calls(QStringLiteral("RegisterAdvertisement")) == advertisements + 1 && published(),
                                 timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), waitingText, timeout); // once bluetoothd has answered
    }

    void adapterVanishesDuringRegistration()
    {
        fake().control(QStringLiteral("HoldRegistrations"), {true});
        Stack stack;
        // The fake holds its answer back, so the program is now in the middle of its first
        // registration.
        QTRY_COMPARE_WITH_TIMEOUT(fake().registrations()[QStringLiteral("pending")].toInt(), 1, timeout);
        fake().control(QStringLiteral("RemoveAdapter"));
        // The loss has to show at once, although the call that was made on the adapter is still
        // open.
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), noAdapterText, timeout);
        // Released before the adapter returns. The answer to the first attempt may come late and
        // must not disturb the second, which has to end with one application and one
        // advertisement.
        fake().control(QStringLiteral("HoldRegistrations"), {false});
        fake().control(QStringLiteral("AddAdapter"));
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QTRY_COMPARE_WITH_TIMEOUT(stack.status(), waitingText, timeout); // once bluetoothd has answered
    }

    void foreignSendersAreRefused()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, m_phone).isEmpty());
        // A refused call must not reach the list of recent events either, so that list is compared
        // as a whole.
        const QStringList recentBefore = stack.broadcaster->recent();
        // JSON has no type for object paths; the "$o" key marks a text that the fake has to send
        // as one.
        const QString writeArgs =
            QStringLiteral("[[1], {\"device\": {\"$o\": \"%1\"}, \"link\": \"LE\"}]").arg(m_phone.path());

        struct Case {
            const char *object, *interface, *method, *signature;
            QString args;
        };
        // Calls that bluetoothd itself would make, one or more for each object the program
        // exports: the characteristics, the application and the advertisement.
        const QList<Case> cases{
            {"command", "org.bluez.GattCharacteristic1", "WriteValue", "aya{sv}", writeArgs},
            {"info", "org.bluez.GattCharacteristic1", "ReadValue", "a{sv}", QStringLiteral("[{}]")},
            {"command", "org.bluez.GattCharacteristic1", "StartNotify", "", QStringLiteral("[]")},
            {"app", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "", QStringLiteral("[]")},
            {"ad", "org.bluez.LEAdvertisement1", "Release", "", QStringLiteral("[]")},
            {"ad", "org.freedesktop.DBus.Properties", "GetAll", "s",
             QStringLiteral("[\"org.bluez.LEAdvertisement1\"]")},
        };
        for (const Case &c : cases) {
            // The last argument has the fake send the call from a connection that is not
            // bluetoothd's.
            const QJsonObject r =
                answer(fake().call(objectPath(QLatin1String(c.object)), QLatin1String(c.interface),
                                   QLatin1String(c.method), QLatin1String(c.signature), c.args, true));
            // The sender is checked ahead of the method: StartNotify too gets NotAuthorized,
            // although no characteristic here has a notify flag.
            QVERIFY2(r[QStringLiteral("error")].toString() == QLatin1String("org.bluez.Error.NotAuthorized"), c.method);
        }
        QVERIFY(stack.executed.isEmpty());
        QCOMPARE(stack.broadcaster->recent(), recentBefore);

        // The same write from bluetoothd is carried out, and the advertisement is still held.
        QCOMPARE(answer(fake().call(objectPath(QStringLiteral("command")),
                                    QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("WriteValue"),
                                    QStringLiteral("aya{sv}"), writeArgs, false))[QStringLiteral("ok")]
                     .toBool(),
                 true);
        // The arguments are the same as in the refused call, so it was the sender and not the
        // content that made the difference.
        QCOMPARE(stack.executed, QList<RemoteCommand>{RemoteCommand::next});
        QVERIFY(published());
    }

    void badInput_data()
    {
        // A row either writes `value` as bluetoothd does, or makes a raw call (signature set).
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("executed");
        const QString gatt = QStringLiteral("org.bluez.GattCharacteristic1");
        QTest::newRow("empty write") << QByteArray() << ""
                                     << ""
                                     << ""
                                     << ""
                                     << "" << 0;
        // The first byte alone is the command: 512 bytes of 02 are carried out as one "previous",
        // not as 512.
        QTest::newRow("512 bytes") << QByteArray(512, '\x02') << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "" << 1;
        // A byte that stands for no command is answered without an error and does nothing.
        QTest::newRow("unknown byte") << QByteArray("\x09") << ""
                                      << ""
                                      << ""
                                      << ""
                                      << "" << 0;
        // Without a device nobody can be held to an approval, so the write is answered but neither
        // carried out nor asked about.
        QTest::newRow("no device") << QByteArray() << "command"
                                   << "WriteValue"
                                   << "aya{sv}"
                                   << "[[1], {\"link\": \"LE\"}]"
                                   << "" << 0;
        // A text in place of an object path counts the same as no device, even when it spells the
        // phone's own path.
        QTest::newRow("device as text") << QByteArray() << "command"
                                        << "WriteValue"
                                        << "aya{sv}"
                                        << "[[1], {\"device\": \"$phone\"}]"
                                        << "" << 0;
        // The path is well formed but belongs to no device the fake knows, so looking it up finds
        // nobody.
        QTest::newRow("unknown device") << QByteArray() << "command"
                                        << "WriteValue"
                                        << "aya{sv}"
                                        << "[[1], {\"device\": {\"$o\": \"/org/bluez/hci0/dev_00_00_00_00_00_00\"}}]"
                                        << "" << 0;
        // From here on the call itself does not fit the method, in its signature or in the type of
        // an option, and that has to be an error, unlike the rows above.
        const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
        QTest::newRow("write without options") << QByteArray() << "command"
                                               << "WriteValue"
                                               << "ay"
                                               << "[[1]]" << invalidArgs << 0;
        QTest::newRow("read with a string") << QByteArray() << "info"
                                            << "ReadValue"
                                            << "s"
                                            << "[\"x\"]" << invalidArgs << 0;
        QTest::newRow("read with a text offset") << QByteArray() << "info"
                                                 << "ReadValue"
                                                 << "a{sv}"
                                                 << "[{\"offset\": \"x\"}]" << invalidArgs << 0;
        QTest::newRow("tree with an argument") << QByteArray() << "app"
                                               << "GetManagedObjects"
                                               << "s"
                                               << "[\"x\"]" << invalidArgs << 0;
        // The device info has the read flag alone, so even the approved phone is refused here.
        QTest::newRow("write to the read-only value") << QByteArray() << "info"
                                                      << "WriteValue"
                                                      << "aya{sv}"
                                                      << "[[1], {\"device\": {\"$o\": \"$phone\"}}]"
                                                      << "org.bluez.Error.NotPermitted" << 0;
    }

    void badInput()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, object);
        QFETCH(QString, method);
        QFETCH(QString, signature);
        QFETCH(QString, args);
        QFETCH(QString, error);
        QFETCH(int, executed);
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, m_phone).isEmpty());

        // An empty object column means a plain write of value; otherwise a raw call is made.
        // "$phone" is filled in only here, because the phone's path is known only once the fake
        // runs. The call is sent as bluetoothd, so the refusals in the table are about the
        // content.
        const quint32 id = object.isEmpty()
                               ? fake().write(m_phone, value, RemoteLink::command())
                               : fake().call(objectPath(object),
                                             method == QLatin1String("GetManagedObjects")
                                                 ? QStringLiteral("org.freedesktop.DBus.ObjectManager")
                                                 : QStringLiteral("org.bluez.GattCharacteristic1"),
                                             method, signature, QString(args).replace("$phone", m_phone.path()), false);
        const QJsonObject r = answer(id);
        // Whatever comes in has to be answered, since the caller would otherwise wait until its
        // timeout. This is checked first, as an absent answer also has no error text.
        QVERIFY2(!r.isEmpty(), "no answer");
        QCOMPARE(r[QStringLiteral("error")].toString(), error);
        QCOMPARE(stack.executed.size(), executed);
        QCOMPARE(stack.prompt->questions.size(), 1); // only the one that trusted the phone

        // Still up and still listening.
        QCOMPARE(
            answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool(),
            true);
        // Exactly one more than the row itself caused, so the bad input has neither blocked nor
        // repeated anything.
        QCOMPARE(stack.executed.size(), executed + 1);
        QCOMPARE(stack.executed.constLast(), RemoteCommand::next);
    }

    // ---- What reaches the delegate ------------------------------------------------------

    void writerNameAndAddressKind_data()
    {
        // Device1 as bluetoothd gives it (an invalid QVariant: the property is not there), and
        // what the delegate must get: any text kept as it came, only cut to 248 UTF-8 bytes.
        QTest::addColumn<QVariant>("alias");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("kind");
        // Kept as int so that the kinds can stand in a column of the table and be compared as
        // numbers.
        const int publicAddress = int(Bt::AddressKind::publicAddress);
        const int privateAddress = int(Bt::AddressKind::privateAddress);
        const int unknown = int(Bt::AddressKind::unknown);
        const QString e248(124, QChar(0xE9)); // é: two bytes each
        QTest::newRow("empty") << QVariant(QString()) << QVariant() << "public"
                               << "" << publicAddress;
        QTest::newRow("no name at all") << QVariant() << QVariant() << "random"
                                        << "" << privateAddress;
        // The alias is the name the user can set in bluetoothd, so it wins over the one the device
        // gives itself.
        QTest::newRow("alias over name") << QVariant(QStringLiteral("Desk phone"))
                                         << QVariant(QStringLiteral("Pixel 8")) << "random"
                                         << "Desk phone" << privateAddress;
        QTest::newRow("name without alias") << QVariant() << QVariant(QStringLiteral("Pixel 8")) << "public"
                                            << "Pixel 8" << publicAddress;
        // 124 characters of two bytes make exactly 248, so nothing is cut.
        QTest::newRow("248 bytes") << QVariant(e248) << QVariant() << "random" << e248 << privateAddress;
        // 247 letters and the three bytes of the euro sign make 250. A cut at 248 would leave one
        // byte of the sign, so the whole character goes and 247 letters remain.
        QTest::newRow("longer, cut before a character") << QVariant(QString(247, u'a') + QChar(0x20AC)) << QVariant()
                                                        << "random" << QString(247, u'a') << privateAddress;
        // The emoji takes four bytes in UTF-8 and two units in a QString. 245 and 4 make 249, one
        // too many, and both units have to go together.
        QTest::newRow("longer, cut before a surrogate pair")
            << QVariant(QString(245, u'a') + QStringLiteral("\U0001F600")) << QVariant() << "public"
            << QString(245, u'a') << publicAddress;
        // With both names too long, the alias is still the one taken, and it is cut to 248
        // letters.
        QTest::newRow("far longer") << QVariant(QString(5000, u'x')) << QVariant(QString(5000, u'y')) << "random"
                                    << QString(248, u'x') << privateAddress;
        // A string that is no UTF-8 never passes the bus daemon; a stack passing on raw bytes
        // sends them as such.
        QTest::newRow("invalid UTF-8, as bytes")
            << QVariant(QByteArray("Pix\xff"
                                   "el"))
            << QVariant() << "public" << QStringLiteral("Pix\uFFFDel") << publicAddress;
        // A number where a text belongs counts as no name.
        QTest::newRow("not text") << QVariant(42u) << QVariant() << "public"
                                  << "" << publicAddress;
        // Control characters, markup and line breaks pass this layer unchanged. Whoever shows the
        // name has to deal with them.
        QTest::newRow("right-to-left override") << QVariant(QStringLiteral("\u202Egnp.exe")) << QVariant() << "random"
                                                << QStringLiteral("\u202Egnp.exe") << privateAddress;
        QTest::newRow("markup") << QVariant(QStringLiteral("<b>x</b>")) << QVariant() << "public"
                                << "<b>x</b>" << publicAddress;
        QTest::newRow("newlines") << QVariant(QStringLiteral("two\nlines\r\n")) << QVariant() << "public"
                                  << QStringLiteral("two\nlines\r\n") << publicAddress;
        // A type that is neither "public" nor "random" gives the unknown kind and leaves the name
        // as it is.
        QTest::newRow("unknown address type") << QVariant(QStringLiteral("Watch")) << QVariant() << "bredr"
                                              << "Watch" << unknown;
    }

    void writerNameAndAddressKind()
    {
        QFETCH(QVariant, alias);
        QFETCH(QVariant, name);
        QFETCH(QString, type);
        QFETCH(QString, expected);
        QFETCH(int, kind);
        Bare bare;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);

        // Both ways a writer becomes known: from bluetoothd's announcements, and looked up
        // when its write arrives first.
        const QDBusObjectPath announced = fake().addDevice(QStringLiteral("5C:F3:70:11:22:33"), type);
        const QDBusObjectPath unannounced = qvariant_cast<QDBusObjectPath>(
            fake()
                .control(QStringLiteral("AddUnannouncedDevice"), {QStringLiteral("4A:00:00:00:00:01"), type})
                .arguments()
                .value(0));
        // An invalid variant in the table stands for a property that is not there, so its name
        // goes to the list to withhold and not to the values to send.
        QVariantMap properties;
        QStringList withheld;
        for (const auto &[key, value] :
             {std::pair{QStringLiteral("Alias"), alias}, std::pair{QStringLiteral("Name"), name}}) {
            if (value.isValid())
                properties.insert(key, value);
            else
                withheld << key;
        }
        // The properties are set before the device's first write, so the look-up of the
        // unannounced one already finds them.
        for (const QDBusObjectPath &device : {announced, unannounced}) {
            fake().control(QStringLiteral("SetDeviceProperties"), {QVariant::fromValue(device), properties, withheld});
            QVERIFY(
                answer(fake().write(device, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        }
        // One write from each device, sent one after the other, so the first entry is the
        // announced one; the identifiers at the end depend on that.
        QTRY_COMPARE_WITH_TIMEOUT(bare.delegate.writes.size(), 2, timeout);
        for (const Bt::AttRequest &write : std::as_const(bare.delegate.writes)) {
            QCOMPARE(write.central.name, expected);
            QCOMPARE(int(write.central.address), kind);
            // Measured in UTF-8 bytes and not in characters, since that is what the limit counts.
            QVERIFY(write.central.name.toUtf8().size() <= 248);
        }
        QCOMPARE(bare.delegate.writes[0].central.identifier.text(), idOf(QStringLiteral("5C:F3:70:11:22:33")));
        QCOMPARE(bare.delegate.writes[1].central.identifier.text(), idOf(QStringLiteral("4A:00:00:00:00:01")));
    }

    void renamedWriterShowsItsNewName()
    {
        // Added and named before the manager starts, so its name comes from bluetoothd's inventory
        // and not from a change signal.
        const QDBusObjectPath announced = fake().addDevice(QStringLiteral("5C:F3:70:11:22:33"));
        fake().control(QStringLiteral("SetDeviceProperties"),
                       {QVariant::fromValue(announced),
                        QVariantMap{{QStringLiteral("Alias"), QStringLiteral("Before")}}, QStringList()});
        Bare bare;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        const QDBusObjectPath unannounced =
            qvariant_cast<QDBusObjectPath>(fake()
                                               .control(QStringLiteral("AddUnannouncedDevice"),
                                                        {QStringLiteral("4A:00:00:00:00:01"), QStringLiteral("random")})
                                               .arguments()
                                               .value(0));

        // One change of the device's properties: values that are new, and names of properties that
        // are no longer there.
        struct Step {
            QVariantMap changed;
            QStringList invalidated;
            QString expected; // of both writers after the change
        };
        // The steps build on each other, as the fake keeps the properties in between. The third
        // sets the name while the alias "Renamed" still stands, which is why "Pixel 8" shows only
        // after the fourth has removed the alias.
        const QList<Step> steps{
            {{{QStringLiteral("Alias"), QStringLiteral("Before")}}, {}, QStringLiteral("Before")},
            {{{QStringLiteral("Alias"), QStringLiteral("Renamed")}}, {}, QStringLiteral("Renamed")},
            // The name it announces does not win over the one the user gave it...
            {{{QStringLiteral("Name"), QStringLiteral("Pixel 8")}}, {}, QStringLiteral("Renamed")},
            // ...until that one is gone.
            {{}, {QStringLiteral("Alias")}, QStringLiteral("Pixel 8")},
        };
        // Has the device write once and gives the name that came with that write. A write that
        // fails gives a text no step expects, so the comparison reports it.
        const auto writtenBy = [&](const QDBusObjectPath &device) -> QString {
            const qsizetype before = bare.delegate.writes.size();
            if (!answer(fake().write(device, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool()
                || !QTest::qWaitFor([&] { return bare.delegate.writes.size() == before + 1; }, timeout))
                return QStringLiteral("(no write)");
            return bare.delegate.writes.constLast().central.name;
        };
        QCOMPARE(writtenBy(announced), QStringLiteral("Before")); // from bluetoothd's inventory
        for (const Step &step : steps) {
            for (const QDBusObjectPath &device : {announced, unannounced}) {
                fake().control(QStringLiteral("SetDeviceProperties"),
                               {QVariant::fromValue(device), step.changed, step.invalidated});
                // The first step makes the unannounced device known through a look-up; the later
                // ones show that changes reach it from then on just like the announced one.
                QCOMPARE(writtenBy(device), step.expected);
            }
        }
    }

    void advertisingOutcome_data()
    {
        // What bluetoothd answers the first RegisterAdvertisement with (none: it holds it), or
        // that a second one replaces the first while bluetoothd is still reading it.
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("errorMessage");
        QTest::addColumn<bool>("replaced");
        // One entry for each report to the delegate: an empty text for success, otherwise the
        // error. The length of the list counts too, so an extra report fails.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("held") << ""
                              << "" << false << QStringList{""};
        QTest::newRow("refused") << "org.bluez.Error.Failed"
                                 << "Maximum advertisements reached" << false
                                 << QStringList{"error: Maximum advertisements reached"};
        // An error without a message is reported by its D-Bus name, so the user is not left with
        // an empty reason.
        QTest::newRow("refused without words") << "org.bluez.Error.NotPermitted"
                                               << "" << false << QStringList{"error: org.bluez.Error.NotPermitted"};
        // FailNext refuses a single call, so a new attempt succeeds, and the delegate hears of
        // that success and not of the refusal before it.
        QTest::newRow("stale one replaced") << "org.bluez.Error.AlreadyExists"
                                            << "Already Exists" << false << QStringList{""};
        // The first is withdrawn, and its refusal is no news for the delegate.
        QTest::newRow("superseded") << ""
                                    << "" << true << QStringList{""};
    }

    void advertisingOutcome()
    {
        QFETCH(QString, errorName);
        QFETCH(QString, errorMessage);
        QFETCH(bool, replaced);
        QFETCH(QStringList, expected);
        if (!errorName.isEmpty())
            fake().control(QStringLiteral("FailNext"),
                           {QStringLiteral("RegisterAdvertisement"), errorName, errorMessage});
        Bare bare;
        if (replaced) {
            // Set before the first wait lets the event loop run: the delegate then publishes its
            // service but leaves advertising to the test.
            bare.delegate.advertise = false;
            QTRY_COMPARE_WITH_TIMEOUT(bare.delegate.services, QList<QString>{QString()}, timeout);
            // Held back so that the first advertisement is still unanswered when the second one is
            // asked for.
            fake().control(QStringLiteral("HoldRegistrations"), {true});
            bare.manager->startAdvertising(bare.delegate.advertisement);
            // Shows that the first call has arrived; the second would otherwise replace something
            // bluetoothd had not even seen.
            QTRY_COMPARE_WITH_TIMEOUT(fake().registrations()[QStringLiteral("pending")].toInt(), 1, timeout);
            bare.manager->startAdvertising(bare.delegate.advertisement);
            QTRY_COMPARE_WITH_TIMEOUT(calls(QStringLiteral("RegisterAdvertisement")), 2, timeout);
            fake().control(QStringLiteral("HoldRegistrations"), {false});
        }
        QTRY_COMPARE_WITH_TIMEOUT(bare.delegate.advertising, expected, timeout);
        // A last success means that the fake holds one advertisement, and in the superseded row
        // not two. After an error it holds none.
        QCOMPARE(fake().registrations()[QStringLiteral("ads")].toArray().size(),
                 expected.constFirst().isEmpty() ? 1 : 0);
        QCOMPARE(fake().registrations()[QStringLiteral("pending")].toInt(), 0);
        QCOMPARE(bare.delegate.advertising, expected); // nothing more once bluetoothd is done
    }

    void statesOnTheWayToAnAdapter_data()
    {
        // Steps on the fake before the manager starts and after its first report, and every
        // state the delegate hears, in order.
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QList<int>>("states");
        // The states are listed as the delegate hears them, the first before any of the later
        // steps and the rest caused by them.
        QTest::newRow("bluetoothd without adapter") << "" << QStringList{"RemoveAdapter"} << QStringList{"AddAdapter"}
                                                    << QList<int>{Bt::stateNoAdapter, Bt::statePoweredOn};
        QTest::newRow("adapter removed") << "" << QStringList{} << QStringList{"RemoveAdapter"}
                                         << QList<int>{Bt::statePoweredOn, Bt::stateNoAdapter};
        QTest::newRow("adapter without the LE peripheral role")
            << "" << QStringList{"SetLowEnergy:0"} << QStringList{"SetLowEnergy:1"}
            << QList<int>{Bt::stateUnsupported, Bt::statePoweredOn};
        // Only the chosen one counts: the one there is no adapter for us.
        QTest::newRow("chosen adapter missing")
            << "hci1" << QStringList{} << QStringList{} << QList<int>{Bt::stateNoAdapter};
        QTest::newRow("chosen adapter without the role")
            << "hci0" << QStringList{"SetLowEnergy:0"} << QStringList{} << QList<int>{Bt::stateUnsupported};
        // A bluetoothd that was not there from the start is "unknown"; one that leaves while it
        // was in use, as in the next row, is "resetting".
        QTest::newRow("bluetoothd not running")
            << "" << QStringList{"Stop"} << QStringList{"Start"} << QList<int>{Bt::stateUnknown, Bt::statePoweredOn};
        QTest::newRow("bluetoothd leaves")
            << "" << QStringList{} << QStringList{"Stop"} << QList<int>{Bt::statePoweredOn, Bt::stateResetting};
        QTest::newRow("powered off") << "" << QStringList{"SetPowered:0"} << QStringList{"SetPowered:1"}
                                     << QList<int>{Bt::statePoweredOff, Bt::statePoweredOn};
    }

    void statesOnTheWayToAnAdapter()
    {
        QFETCH(QString, adapter);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QList<int>, states);
        run(fake(), before);
        Bare bare(adapter);
        // The later steps begin only after the first report. If both came together, the program
        // could skip the first state that the row expects.
        QTRY_VERIFY_WITH_TIMEOUT(!bare.delegate.states.isEmpty(), timeout);
        run(fake(), after);
        QTRY_COMPARE_WITH_TIMEOUT(bare.delegate.states, states, timeout);
        // Whoever asks the manager directly has to get the same as the last report.
        QCOMPARE(bare.manager->state(), states.constLast());
        // Time for a state too many to arrive before the lists are compared again.
        QTest::qWait(200);
        QCOMPARE(bare.delegate.states, states);
    }

    // ---- Extras ------------------------------------------------------------------------

    // Untrusted bytes on the extras characteristic, from an approved phone: refused with an
    // error the phone sees, nothing carried out, and the next good write still goes.
    void extrasBadInput_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error");
        // Two errors are told apart. An empty value or a known operation of the wrong length is a
        // length error; an unknown operation is refused as such, whatever its length.
        const QString length = QStringLiteral("org.bluez.Error.InvalidValueLength");
        const QString notAllowed = QStringLiteral("org.bluez.Error.Failed");
        QTest::newRow("empty") << QByteArray() << length;
        // 0x20 is the pointer operation and takes exactly two more bytes, one for each axis. This
        // row and the next two have none, one and three of them.
        QTest::newRow("pointer without its bytes") << QByteArray("\x20") << length;
        QTest::newRow("pointer with one byte") << QByteArray("\x20\x05") << length;
        QTest::newRow("pointer with a byte more") << QByteArray("\x20\x05\x05\x05") << length;
        // A key operation is a single byte, so a repeated one is not read as two key presses.
        QTest::newRow("key with a tail") << QByteArray("\x10\x10") << length;
        QTest::newRow("unknown op") << QByteArray("\x16") << notAllowed;
        // 01 means "next" on the command characteristic. The two sets of bytes are kept apart, so
        // here it is an unknown operation.
        QTest::newRow("a command byte") << QByteArray("\x01") << notAllowed;
        QTest::newRow("512 bytes") << QByteArray(512, '\x20') << length;
        QTest::newRow("512 bytes of nothing") << QByteArray(512, '\xee') << notAllowed;
    }
    void extrasBadInput()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, m_phone).isEmpty());
        // Sent twice so that the log can be counted below: the phone gets its error both times,
        // but a repeated refusal adds no second line.
        for (int i = 0; i < 2; ++i) {
            const QJsonObject r = answer(fake().write(m_phone, value, RemoteLink::extras()));
            QCOMPARE(r[QStringLiteral("error")].toString(), error);
        }
        QVERIFY(stack.extras.isEmpty());
        QVERIFY(stack.executed.isEmpty());
        QVERIFY(logged(QStringLiteral("extras 拒绝  设备 ")));
        QCOMPARE(diagLog().count(QStringLiteral("extras 拒绝")), 1);

        QVERIFY(answer(fake().write(m_phone, QByteArray("\x10"), RemoteLink::extras()))[QStringLiteral("ok")].toBool());
        // The one good write is the whole list, so none of the refused bytes left anything behind.
        QCOMPARE(stack.extras, QList<RemoteExtra>{RemoteExtra::key(RemoteExtra::blackScreen)});
    }

    void extrasOfAnApprovedPhoneArriveAndAStrangersNever()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        // A stranger's pointer and keys: answered, asked about, refused, never carried out.
        const QDBusObjectPath stranger = fake().addDevice(QStringLiteral("5C:F3:70:44:55:66"));
        // Index 1 is the second choice, the refusal.
        stack.prompt->answers.push_back(1);
        for (const QByteArray &value : {QByteArray("\x20\x7f\x7f"), QByteArray("\x10"), QByteArray("\x20\x01\x01")})
            QVERIFY(answer(fake().write(stranger, value, RemoteLink::extras()))[QStringLiteral("ok")].toBool());
        // Three writes from one stranger raise a single question.
        QTRY_COMPARE_WITH_TIMEOUT(stack.prompt->questions.size(), 1, timeout);
        // After the refusal a further key is still answered, but it raises no new question; the
        // count of 2 at the end has room for the stranger's one and the phone's one.
        QVERIFY(
            answer(fake().write(stranger, QByteArray("\x11"), RemoteLink::extras()))[QStringLiteral("ok")].toBool());
        QVERIFY(stack.extras.isEmpty());

        QVERIFY(!trust(stack, m_phone).isEmpty());
        QByteArray all;
        QList<RemoteExtra> expected;
        for (const RemoteExtra::Operation op : RemoteExtra::allOperations()) {
            // The pointer needs its two bytes and is written on its own below. The loop covers the
            // operations that are a single byte, including ones added later.
            if (op == RemoteExtra::pointer)
                continue;
            QVERIFY(answer(fake().write(m_phone, QByteArray(1, char(op)), RemoteLink::extras()))[QStringLiteral("ok")]
                        .toBool());
            expected << RemoteExtra::key(op);
        }
        QVERIFY(answer(fake().write(m_phone, QByteArray("\x20\x0a\xf6"), RemoteLink::extras()))[QStringLiteral("ok")]
                    .toBool());
        // The movement bytes are signed: 0A is 10, and F6 is 246, which stands for 246 - 256 =
        // -10.
        expected << RemoteExtra::move(10, -10);
        QCOMPARE(stack.extras, expected);
        QCOMPARE(stack.prompt->questions.size(), 2);
        QVERIFY(stack.executed.isEmpty());
    }

    // What any approved phone can send as fast as its link goes: the memory stays, the cursor
    // gets a bounded number of moves, and a slide key behind the flood is not held up by it.
    void aFloodOfPointerWritesLeavesMemoryFlatAndTheNextKeyOnTime()
    {
        Stack stack;
        RecordingPlatform platform;
        platform.trusted = true;
        KeyInjector::Injector injector(platform, stack.log);
        KeyInjector::PointerPacer pacer(injector);
        qint64 moves = 0;
        // Takes off the recorder that Stack connected. Keeping 30,000 moves in a list would count
        // as memory growth.
        QObject::disconnect(stack.broadcaster.get(), &Broadcaster::extraReceived, nullptr, nullptr);
        // Each move is counted and given to the pacer, which passes on to the injector fewer and
        // limited moves. moves thus counts what arrived, and platform.moved what became of it.
        QObject::connect(stack.broadcaster.get(), &Broadcaster::extraReceived, stack.broadcaster.get(),
                         [&](RemoteExtra e) {
                             ++moves;
                             pacer.add(e.dx(), e.dy());
                         });
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, m_phone).isEmpty());

        const auto flood = [&](int count) {
            // 7F is 127 and 81 is 129 - 256 = -127, a long way on both axes, so the cap per frame
            // has something to cut.
            const QList<std::pair<QDBusObjectPath, QByteArray>> writes(count, {m_phone, QByteArray("\x20\x7f\x81")});
            const QList<quint32> ids = fake().writeMany(writes, RemoteLink::extras());
            // Written behind the flood and waited for. Since writes are taken in order, an answer
            // to the key means that the pointer writes ahead of it have been handled.
            const QJsonObject key = answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()));
            return std::pair{ids, key};
        };
        // The first floods grow the buffers a flood needs (the bus queue, the allocator's
        // arenas: seen here to level off after two); the next must find them in place.
        const qint64 before = moves;
        flood(10000);
        flood(10000);
        // None was lost on the way: pacing happens behind this counter and not in front of it.
        QCOMPARE(moves - before, 20000);
        const qint64 baseline = residentKiB();
        const auto started = std::chrono::steady_clock::now();
        const auto [ids, key] = flood(10000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        QCOMPARE(ids.size(), 10000);
        // Its time of answer marks the end of the flood, against which the key is measured below.
        const QJsonObject last = answer(ids.last());
        QVERIFY(last[QStringLiteral("ok")].toBool());
        QCOMPARE(moves - before, 30000);
        // One key behind each of the three floods.
        QCOMPARE(stack.executed, QList<RemoteCommand>(3, RemoteCommand::next));

        const qint64 growth = residentKiB() - baseline;
        const auto ms = [](const QJsonObject &r, const char *field) {
            // The fake notes its times in nanoseconds; this gives milliseconds.
            return r[QLatin1String(field)].toDouble() / 1e6;
        };
        // Contains the wait behind the whole flood and so depends on the machine. It is printed
        // but not checked; the distance to the last pointer write is what counts.
        const double queued = ms(key, "answered_ns") - ms(key, "sent_ns");
        const double afterFlood = ms(key, "answered_ns") - ms(last, "answered_ns");
        qInfo("pointer flood: 10000 writes in %.1f s, %zu cursor moves; the key behind them answered %.1f ms after it "
              "was sent, %.1f ms after the last pointer write; resident memory %+lld KiB",
              seconds, platform.moved.size(), queued, afterFlood, qlonglong(growth));
        // The key waits for the writes ahead of it in the bus queue, and for nothing after them.
        QVERIFY2(afterFlood < 1000, qPrintable(QString::number(afterFlood)));
        // Never more than the first move of a burst plus one per frame, each within the cap.
        QVERIFY(qint64(platform.moved.size())
                <= 4 + 2 * qint64(seconds * 1000 / KeyInjector::PointerPacer::frame.count()));
        // The cap holds for each axis by itself and in both directions.
        for (const auto &[dx, dy] : platform.moved)
            QVERIFY(std::abs(dx) <= KeyInjector::PointerPacer::maxPerFrame
                    && std::abs(dy) <= KeyInjector::PointerPacer::maxPerFrame);
        // At most one line per flood (floods closer than a burst's gap share one), however many moves.
        const qsizetype lines = stack.broadcaster->recent().filter(QStringLiteral("激光笔")).size();
        QVERIFY2(lines >= 1 && lines <= 3, qPrintable(QString::number(lines)));
#if defined(__SANITIZE_ADDRESS__)
        Q_UNUSED(growth);
#else
        // 2 MiB spread over 10,000 writes is about 210 bytes each, so keeping something for each
        // write would soon go beyond it.
        QVERIFY2(growth <= 2048, qPrintable(QString::number(growth)));
#endif
    }

    // ---- Bonding ------------------------------------------------------------------------

    void pairingAfterApproval_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("outcome");
        // Goes with the outcome "hold": the pairing has no answer of its own, and the lost link
        // has to end it.
        QTest::addColumn<bool>("dropLink"); // the link drops while the pairing waits
        QTest::addColumn<int>("pairCalls");
        QTest::addColumn<bool>("bonded");
        QTest::addColumn<QString>("log");
        // Beginnings of log lines, since logged() looks for a part of the text. What follows the
        // name of the error is left open.
        const QString declined = QStringLiteral("未配对：对方拒绝了配对（org.bluez.Error.AuthenticationFailed");
        const QString canceled =
            QStringLiteral("未配对：连接中断或对方未及时确认（org.bluez.Error.AuthenticationCanceled");
        // The case that pairing is for: the address will change, and the bond is what lets the
        // phone be recognised afterwards.
        QTest::newRow("private address, phone accepts") << "4B:22:33:44:55:66"
                                                        << "random"
                                                        << "accept" << false << 1 << true << "已配对，换地址后仍认得它";
        QTest::newRow("phone declines") << "4B:22:33:44:55:66"
                                        << "random"
                                        << "decline" << false << 1 << false << declined;
        QTest::newRow("phone does not answer in time") << "4B:22:33:44:55:66"
                                                       << "random"
                                                       << "cancel" << false << 1 << false << canceled;
        QTest::newRow("link lost during pairing") << "4B:22:33:44:55:66"
                                                  << "random"
                                                  << "hold" << true << 1 << false << canceled;
        // The phone has left before the user allows it, so no pairing is tried, but the approval
        // itself still counts.
        QTest::newRow("gone before the answer") << "4B:22:33:44:55:66"
                                                << "random"
                                                << "gone" << false << 0 << false << "未配对：允许时它已断开";
        // A public address stays the same, so the phone is recognised without a bond and is spared
        // the pairing.
        QTest::newRow("public address") << "7A:10:3C:55:9E:02"
                                        << "public"
                                        << "accept" << false << 0 << false << "";
        // The two top bits of a random address tell its kind. C4 begins with 11 and is static; 0B
        // in the next row begins with 00 and cannot be resolved; 4B in the rows above begins with
        // 01, which is resolvable. Only that last kind is paired.
        QTest::newRow("static random address") << "C4:22:33:44:55:66"
                                               << "random"
                                               << "accept" << false << 0 << false << "";
        QTest::newRow("non-resolvable private address") << "0B:22:33:44:55:66"
                                                        << "random"
                                                        << "accept" << false << 0 << false << "";
    }

    void pairingAfterApproval()
    {
        QFETCH(QString, address);
        QFETCH(QString, type);
        QFETCH(QString, outcome);
        QFETCH(bool, dropLink);
        QFETCH(int, pairCalls);
        QFETCH(bool, bonded);
        QFETCH(QString, log);
        const QString identity = QStringLiteral("00:1B:DC:0A:0B:0C");
        // Made before the Stack, so the program knows the device and its kind of address from the
        // start.
        const QDBusObjectPath phone = fake().addDevice(address, type);
        fake().control(QStringLiteral("SetIdentity"), {QVariant::fromValue(phone), identity, QStringLiteral("public")});
        Stack stack;
        // duringAsk runs while the question is open, so here the phone leaves between its write
        // and the user's answer. In the other rows the link holds and the fake is told how the
        // pairing ends.
        if (outcome == QLatin1String("gone"))
            stack.prompt->duringAsk = [&](const ApprovalQuestion &) {
                fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(phone)});
                // On failure this macro returns from the lambda and not from the test function,
                // but Qt Test still counts the test as failed.
                QTRY_COMPARE(device(phone)[QStringLiteral("connected")].toBool(), false);
                QTest::qWait(100); // the program hears of it before the answer
            };
        else
            fake().control(QStringLiteral("SetPairOutcome"), {outcome, outcome == QLatin1String("cancel") ? 300u : 0u});
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(allow(stack, phone));
        // The identifier at the time of the question, made from the address the phone then had.
        const QString asked = idOf(address);

        if (dropLink) {
            // The call to pair has to be under way before the link drops; otherwise this would be
            // the case of a phone that had already gone.
            QTRY_COMPARE_WITH_TIMEOUT(pairs(), 1, timeout);
            QCOMPARE(agents(), 1); // ours, while the pairing runs
            fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(phone)});
        }
        // A row with a log text has an event to wait for. The others expect that nothing happens
        // and can only give it time.
        if (!log.isEmpty())
            QVERIFY2(logged(log), qPrintable(diagLog()));
        else
            QTest::qWait(300);
        QCOMPARE(pairs(), pairCalls);
        const QJsonObject r = fake().registrations();
        // The agent is counted both ways: none is left now, and it was registered and taken back
        // once. Without a pairing it is not registered at all.
        if (pairCalls) {
            QCOMPARE(r[QStringLiteral("agents")].toArray().size(), 0); // registered only while needed
            QCOMPARE(r[QStringLiteral("calls")][QStringLiteral("RegisterAgent")].toInt(), 1);
            QCOMPARE(r[QStringLiteral("calls")][QStringLiteral("UnregisterAgent")].toInt(), 1);
        } else {
            QCOMPARE(r[QStringLiteral("calls")][QStringLiteral("RegisterAgent")].toInt(), 0);
        }
        QCOMPARE(device(phone)[QStringLiteral("bonded")].toBool(), bonded);
        // One entry: under the identity once bonded, else as approved.
        QTRY_COMPARE_WITH_TIMEOUT(texts(stack.broadcaster->trustedCentrals()),
                                  QStringList{bonded ? idOf(identity) : asked}, timeout);
        // The move to the identity has to be saved as well, or the next run would know only the
        // old address.
        QCOMPARE(stack.store->load(), stack.broadcaster->trustedCentrals());
        QCOMPARE(stack.prompt->questions.size(), 1);
        if (!bonded && pairCalls)
            QCOMPARE(device(phone)[QStringLiteral("connected")].toBool(), false); // bluetoothd drops it
        // The line names the old and the new label together, so the log can be followed over the
        // change.
        if (bonded)
            QVERIFY(diagLog().contains(
                QStringLiteral("绑定  设备 %1 现名 %2").arg(shortLabel(asked), shortLabel(idOf(identity)))));
    }

    // bluetoothd reads a phone's own battery or HID service as soon as it connects; phones keep
    // those encrypted, so it asks both sides to pair. The panel says so, and says what happened.
    void systemPairingOfAPhoneIsExplained()
    {
        // The list of services as bluetoothd publishes it on a device.
        const auto uuids = [](const QStringList &list) { return QVariantMap{{QStringLiteral("UUIDs"), list}}; };
        const QString battery = QStringLiteral("0000180F-0000-1000-8000-00805F9B34FB"); // as a remote may spell it
        const QString hid = QStringLiteral("00001812-0000-1000-8000-00805f9b34fb");
        const QString own = QStringLiteral("6e1c0001-3a42-4e8b-9f27-1c0a5b7d2e10");
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        const auto set = [&](const QDBusObjectPath &device, const QVariantMap &props) {
            fake().control(QStringLiteral("SetDeviceProperties"), {QVariant::fromValue(device), props, QStringList()});
        };
        // The words on screen. Each step below checks them beside the log, since some news belongs
        // in just one of the two.
        const auto note = [&] { return stack.broadcaster->systemPairingNote(); };

        // A service bluetoothd does not read by itself asks nothing.
        set(m_phone, uuids({own, QStringLiteral("00001801-0000-1000-8000-00805f9b34fb")}));
        // No note is expected, so there is no event to wait for.
        QTest::qWait(300);
        QCOMPARE(note(), QString());

        // Asked while the phone is a stranger: a line in the log, no word on screen.
        const QString who = shortLabel(idOf(QStringLiteral("7A:10:3C:55:9E:01")));
        set(m_phone, uuids({own, battery}));
        QVERIFY(logged(QStringLiteral("系统配对  设备 ") + who + QStringLiteral("  本机蓝牙要求这台未确认的设备配对")));
        QCOMPARE(note(), QString());
        // Ends the stranger's link. The services stay set on the device, so the next link brings
        // the request again.
        fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(m_phone)});

        // Approved, asked on its next link, then both sides agree.
        QVERIFY(allow(stack, m_phone));
        // A new link with the battery service still listed is enough to be asked; nothing else
        // about the device changes.
        fake().control(QStringLiteral("Reconnect"), {QVariant::fromValue(m_phone)});
        QTRY_VERIFY_WITH_TIMEOUT(note().contains(who) && note().contains(QStringLiteral("30")), timeout);
        QVERIFY(logged(QStringLiteral("系统配对  设备 ") + who + QStringLiteral("  本机蓝牙读取它的加密服务 0x180F")));
        set(m_phone, {{QStringLiteral("Paired"), true}});
        // The note goes once both sides have paired, and the outcome stands as the newest line of
        // the recent events instead.
        QTRY_COMPARE_WITH_TIMEOUT(note(), QString(), timeout);
        QVERIFY(stack.broadcaster->recent().constFirst().contains(who));
        // Paired, it is not asked again on its next link.
        fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(m_phone)});
        fake().control(QStringLiteral("Reconnect"), {QVariant::fromValue(m_phone)});
        QTest::qWait(300);
        QCOMPARE(note(), QString());

        // An approved remote asked, and the link ends unanswered: what to do instead is named.
        const QDBusObjectPath other = fake().addDevice(QStringLiteral("5D:01:02:03:04:05"));
        // Approved first, because for a stranger the request would be logged and no note would
        // appear.
        QVERIFY(allow(stack, other));
        set(other, uuids({hid}));
        const QString otherWho = shortLabel(idOf(QStringLiteral("5D:01:02:03:04:05")));
        QTRY_VERIFY_WITH_TIMEOUT(note().contains(otherWho), timeout);
        fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(other)});
        // The name of a BlueZ setting that turns off the reading of a remote's services, and with
        // it the request to pair. The note has to contain it literally so that the user can look
        // for it.
        QTRY_VERIFY_WITH_TIMEOUT(note().contains(QStringLiteral("ReverseServiceDiscovery")), timeout);
        QVERIFY(note().contains(otherWho));
        QVERIFY(logged(QStringLiteral("系统配对  设备 ") + otherWho + QStringLiteral("  连接已断开，配对未完成")));

        // An approved remote that works again clears the warning.
        QVERIFY(
            answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        // The write comes from m_phone while the warning is about the other device, so any
        // approved remote that works is enough to clear it.
        QTRY_COMPARE_WITH_TIMEOUT(stack.executed, QList<RemoteCommand>{RemoteCommand::next}, timeout);
        QTRY_COMPARE_WITH_TIMEOUT(note(), QString(), timeout);
    }

    // 5,000 link flaps from 200 strangers offering the battery and HID services: the log grows
    // by its budget and says what it left out, nothing shows on screen, memory stays flat, and
    // the user's own phone is still advised.
    void aStormOfStrangersLinksStaysInItsBudget()
    {
        const QStringList both{QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb"),
                               QStringLiteral("00001812-0000-1000-8000-00805f9b34fb")};
        // 200 devices with 25 flaps make the 5,000. Setting the services causes one request more
        // for each device, which the sum at the end includes.
        constexpr int devices = 200, rounds = 25;
        QList<QDBusObjectPath> strangers;
        qint64 grown = 0;
        {
            Stack stack;
            QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
            // Approved before the storm, so the phone's requests show on screen while those of the
            // strangers must not.
            QVERIFY(allow(stack, m_phone));
            for (int i = 0; i < devices; ++i) {
                // The same two octets from a number as in strangersNeverHoldUpATrustedPhone, here
                // in upper case.
                const QString address = QStringLiteral("5F:00:00:00:%1:%2")
                                            .arg(i / 256, 2, 16, QLatin1Char('0'))
                                            .arg(i % 256, 2, 16, QLatin1Char('0'))
                                            .toUpper();
                strangers << fake().addDevice(address, QStringLiteral("random"));
                fake().control(QStringLiteral("SetDeviceProperties"),
                               {QVariant::fromValue(strangers.last()), QVariantMap{{QStringLiteral("UUIDs"), both}},
                                QStringList()});
            }
            // Created after the strangers were set up, so it counts the changes of the note during
            // the storm alone.
            QSignalSpy notes(stack.broadcaster.get(), &Broadcaster::systemPairingNoteChanged);
            const qint64 logBefore = QFileInfo(m_home.filePath(QStringLiteral("Flipmote/diag.log"))).size();
            // One control call flaps all the devices the given number of times, so the fake makes
            // the storm at its own speed and not at that of the test's calls.
            const auto storm = [&](int times) {
                const QDBusMessage flap = fake().control(
                    QStringLiteral("Flap"), {QVariant::fromValue(strangers), QVariant::fromValue(uint(times))});
                QVERIFY2(flap.type() != QDBusMessage::ErrorMessage, qPrintable(flap.errorMessage()));
            };
            const QString phone = shortLabel(idOf(QStringLiteral("7A:10:3C:55:9E:01")));
            const auto note = [&] { return stack.broadcaster->systemPairingNote(); };
            QElapsedTimer clock;
            clock.start();
            // Half the storm, then the phone's news, which comes after it on the same bus: once
            // the note shows it, the storm has been taken in whole.
            storm(rounds / 2);
            fake().control(QStringLiteral("SetDeviceProperties"),
                           {QVariant::fromValue(m_phone), QVariantMap{{QStringLiteral("UUIDs"), both}}, QStringList()});
            QTRY_VERIFY_WITH_TIMEOUT(note().contains(phone), 60000);
            // The baseline is taken once the first 12 rounds are through. The other 13 follow and
            // may reuse what those allocated.
            const qint64 halfway = residentKiB();
            storm(rounds - rounds / 2);
            // The phone was asked and has not paired, so the end of its link turns the note into
            // advice. Coming after the second half on the bus, it also marks the end of the storm.
            fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(m_phone)});
            QTRY_VERIFY_WITH_TIMEOUT(note().contains(QStringLiteral("ReverseServiceDiscovery")), 60000);
            const qint64 took = clock.elapsed();
            // What the first half needed once (buffers, tables), the second reuses.
            const qint64 secondHalf = residentKiB() - halfway;
            // Once for the request to the phone and once for its unanswered end. A stranger among
            // 5,000 flaps reaching the screen would raise the number.
            QCOMPARE(notes.count(), 2);
            QVERIFY(note().contains(phone));
            QVERIFY(stack.broadcaster->recent().filter(QStringLiteral("配对")).isEmpty());
            // Measured while the Stack lives, so the line that sums up what was left out may come
            // on top of it.
            grown = QFileInfo(m_home.filePath(QStringLiteral("Flipmote/diag.log"))).size() - logBefore;
            qInfo("%d flaps from %d strangers: taken in %lld ms, the log grew %lld bytes, resident memory %+lld KiB "
                  "over the second half",
                  devices * rounds, devices, took, grown, secondHalf);
            QVERIFY2(secondHalf < 4 * 1024, qPrintable(QString::number(secondHalf)));
        }
        // The budget tells what it held back when it ends: every stranger's request is either a
        // line or counted, one line per device at most.
        QVERIFY(logged(QStringLiteral("日志限额  略去 ")));
        const QStringList lines = diagLog().split(QLatin1Char('\n'));
        qint64 written = 0, heldBack = 0;
        // Collects the short label of the device in each such line, the four characters after the
        // word for "device".
        QSet<QString> named;
        // Matches the line in which the budget says how many lines it left out, and captures that
        // number.
        static const QRegularExpression held(QStringLiteral("日志限额  略去 (\\d+) 行"));
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("未确认的设备配对"))) {
                ++written;
                named << line.section(QStringLiteral("设备 "), 1).left(4);
            }
            if (const QRegularExpressionMatch m = held.match(line); m.hasMatch())
                heldBack += m.captured(1).toLongLong();
        }
        // As many lines as different labels: no stranger got a second line.
        QCOMPARE(written, qint64(named.size()));
        QVERIFY2(written <= Broadcaster::strangerPairingLimits.total, qPrintable(QString::number(written)));
        // One request per device when its services were set and one for each flap: 200 times 26 is
        // 5,200, and each is either written or counted as held back.
        QCOMPARE(written + heldBack, qint64(devices) * (rounds + 1));
        QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
    }

    // A central whose battery service is readable unencrypted (a watch's often is) is never
    // asked to pair: once a pairing's time has passed with the link up, the warning goes, and
    // the link's later end is no failed pairing. A new link is watched anew.
    void aCentralThatIsNeverAskedIsNotWarnedAbout()
    {
        // A connection of its own under a name, so the watches run here without the rest of the
        // program and can be closed by that name.
        const QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("pairingwindow"));
        {
            Bluez::AdapterWatch watch(bus);
            // The second argument shortens the time a pairing may take to 300 ms, so the pauses of
            // 500 ms below reach beyond it.
            Bluez::SystemPairingWatch pairing(watch, 300);
            QList<Bt::SystemPairing> events;
            QObject::connect(
                &pairing, &Bluez::SystemPairingWatch::changed,
                [&](const QString &, const QString &, Bt::SystemPairing event, const QString &) { events << event; });
            // Both have to be known before the services are set, so that the change is seen as
            // news of a device on our adapter.
            QTRY_VERIFY_WITH_TIMEOUT(watch.device(m_phone.path()) && !watch.adapter().isEmpty(), timeout);
            fake().control(QStringLiteral("SetDeviceProperties"),
                           {QVariant::fromValue(m_phone),
                            QVariantMap{{QStringLiteral("UUIDs"),
                                         QStringList{QStringLiteral("0000180f-0000-1000-8000-00805f9b34fb")}}},
                            QStringList()});
            using E = Bt::SystemPairing;
            QTRY_COMPARE_WITH_TIMEOUT(events, (QList<E>{E::asked, E::notNeeded}), timeout);
            // Other news of the same link asks nothing again.
            fake().control(QStringLiteral("SetDeviceProperties"),
                           {QVariant::fromValue(m_phone),
                            QVariantMap{{QStringLiteral("Alias"), QStringLiteral("Watch")}}, QStringList()});
            // Longer than the window, so a second request would have been reported and also closed
            // again by now.
            QTest::qWait(500);
            QCOMPARE(events, (QList<E>{E::asked, E::notNeeded}));
            // After "not needed" the request is settled. The end of the link would otherwise be
            // taken for a pairing that nobody answered.
            fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(m_phone)});
            QTest::qWait(500);
            QCOMPARE(events, (QList<E>{E::asked, E::notNeeded}));

            fake().control(QStringLiteral("Reconnect"), {QVariant::fromValue(m_phone)});
            QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, timeout);
            // Here the link ends right after the request, inside the window, and that is what
            // makes it unanswered.
            fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(m_phone)});
            QTRY_COMPARE_WITH_TIMEOUT(events, (QList<E>{E::asked, E::notNeeded, E::asked, E::unanswered}), timeout);
            QTest::qWait(500); // the first link's window must not report the second
            QCOMPARE(events.size(), 4);
        }
        // Done after the block, when the two watches that use the connection are gone.
        QDBusConnection::disconnectFromBus(QStringLiteral("pairingwindow"));
    }

    void bondedPhoneIsRecognisedAfterItsAddressChanged()
    {
        const QString identity = QStringLiteral("00:1B:DC:0A:0B:0C");
        const QDBusObjectPath phone = privatePhone(QStringLiteral("4B:22:33:44:55:66"), identity);
        {
            Stack stack;
            QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
            QVERIFY(!trust(stack, phone).isEmpty());
            // The approval is stored under the private address first and moves to the identity
            // once the bond is made, so this has to be waited for.
            QTRY_COMPARE_WITH_TIMEOUT(texts(stack.broadcaster->trustedCentrals()), QStringList{idOf(identity)},
                                      timeout);

            // Back from another private address: the kernel resolves it to the same object.
            fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(phone)});
            // The same object path as before, so the phone's writes have to lead to the identity's
            // entry.
            fake().control(QStringLiteral("Reconnect"), {QVariant::fromValue(phone)});
            QVERIFY(
                answer(fake().write(phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
            QTRY_COMPARE_WITH_TIMEOUT(stack.executed, QList<RemoteCommand>{RemoteCommand::next}, timeout);
            // Still the one question from the first approval.
            QCOMPARE(stack.prompt->questions.size(), 1);
        }
        // And in the next run, from the stored list.
        Stack again;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(answer(fake().write(phone, QByteArray("\x02"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        QTRY_COMPARE_WITH_TIMEOUT(again.executed, QList<RemoteCommand>{RemoteCommand::previous}, timeout);
        QVERIFY(again.prompt->questions.isEmpty());
        QCOMPARE(texts(again.broadcaster->trustedCentrals()), QStringList{idOf(identity)});
        // Counted over both runs, as the fake lives through them.
        QCOMPARE(pairs(), 1); // never paired again once bonded
    }

    void forgettingRemovesTheBond()
    {
        const QString identity = QStringLiteral("00:1B:DC:0A:0B:0C");
        const QDBusObjectPath phone = privatePhone(QStringLiteral("4B:22:33:44:55:66"), identity);
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, phone).isEmpty());
        // An approved phone without a bond, as the counterpart: forgetting it must not touch
        // bluetoothd.
        const QString plain = trust(stack, m_phone);
        QTRY_COMPARE_WITH_TIMEOUT(texts(stack.broadcaster->trustedCentrals()), (QStringList{idOf(identity), plain}),
                                  timeout);

        // Not bonded: nothing to remove.
        stack.broadcaster->forget(CentralId::fromText(plain));
        // Forgetting goes by the identity, under which the entry stands since the bonding.
        stack.broadcaster->forget(CentralId::fromText(idOf(identity)));
        QVERIFY2(logged(QStringLiteral("已解除与设备 %1 的配对").arg(shortLabel(idOf(identity)))),
                 qPrintable(diagLog()));
        const QJsonObject r = fake().registrations();
        // The bonded device alone was removed, although both were forgotten. In BlueZ, removing
        // the device is what deletes its keys.
        QCOMPARE(r[QStringLiteral("removed")].toArray(), QJsonArray{phone.path()});
        QVERIFY(!r[QStringLiteral("devices")].toObject().contains(phone.path()));
        QVERIFY(stack.broadcaster->trustedCentrals().isEmpty());
    }

    // The device an identifier names follows the remote's address, and goes with the remote.
    void identifierLeadsToItsDevice()
    {
        const QString privateAddress = QStringLiteral("4B:22:33:44:55:66");
        const QString identity = QStringLiteral("00:1B:DC:0A:0B:0C");
        const QDBusObjectPath phone = fake().addDevice(privateAddress, QStringLiteral("random"));
        const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("lookup"));
        {
            Bluez::AdapterWatch watch(bus);
            Bluez::CentralIdentity identities(bus, watch);
            // The look-up needs the adapter's address as well as the device, since an identifier
            // is made from both.
            QTRY_VERIFY_WITH_TIMEOUT(watch.device(phone.path()) && !watch.adapterAddress().isEmpty(), timeout);
            const auto deviceOf = [&](const QString &address) {
                return identities.deviceOf(*Bluez::CentralIdentity::identifierFor(adapterAddress, address));
            };
            QCOMPARE(deviceOf(privateAddress), phone.path());
            QCOMPARE(deviceOf(QStringLiteral("7A:10:3C:55:9E:01")), m_phone.path());
            // The identity is not known yet, so no device is found and the path is empty.
            QCOMPARE(deviceOf(identity), QString());

            // The object stays and its Address property changes, which is how bluetoothd shows
            // that it has learned the identity.
            fake().control(
                QStringLiteral("SetDeviceProperties"),
                {QVariant::fromValue(phone), QVariantMap{{QStringLiteral("Address"), identity}}, QStringList()});
            QTRY_COMPARE_WITH_TIMEOUT(deviceOf(identity), phone.path(), timeout);
            // The old address must stop leading to the device; otherwise two identifiers would
            // name one remote.
            QCOMPARE(deviceOf(privateAddress), QString());

            fake().control(QStringLiteral("RemoveDevice"), {QVariant::fromValue(phone)});
            QTRY_COMPARE_WITH_TIMEOUT(deviceOf(identity), QString(), timeout);
            // The other device keeps its place when one is removed.
            QCOMPARE(deviceOf(QStringLiteral("7A:10:3C:55:9E:01")), m_phone.path());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("lookup"));
    }

    void phoneThatForgotUsIsAskedOnceMore()
    {
        const QString identity = QStringLiteral("00:1B:DC:0A:0B:0C");
        const QDBusObjectPath phone = privatePhone(QStringLiteral("4B:22:33:44:55:66"), identity);
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, phone).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(texts(stack.broadcaster->trustedCentrals()), QStringList{idOf(identity)}, timeout);

        // With its key gone, its next private address resolves to nothing: a new object.
        fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(phone)});
        // A second device object with the same identity: to bluetoothd it is a stranger until it
        // bonds.
        const QDBusObjectPath again = privatePhone(QStringLiteral("6C:77:88:99:AA:BB"), identity);
        stack.prompt->answers.push_back(0);
        // A real command and not a ping, so the test can show that the write which raises the
        // question is itself not carried out, even after an Allow.
        QVERIFY(answer(fake().write(again, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        QTRY_COMPARE_WITH_TIMEOUT(stack.prompt->questions.size(), 2, timeout);
        QVERIFY(stack.executed.isEmpty());

        // Allowed again, it bonds again under the same identity: still one entry.
        QTRY_COMPARE_WITH_TIMEOUT(pairs(), 2, timeout);
        QTRY_COMPARE_WITH_TIMEOUT(texts(stack.broadcaster->trustedCentrals()), QStringList{idOf(identity)}, timeout);
        // The stored list is checked too, since a second entry for the same phone could sit there
        // unseen until the next run.
        QCOMPARE(texts(stack.store->load()), QStringList{idOf(identity)});
        // Sent through the new object, which is now recognised by its identity, so the command
        // goes through without a third question.
        QVERIFY(answer(fake().write(again, QByteArray("\x02"), RemoteLink::command()))[QStringLiteral("ok")].toBool());
        QTRY_COMPARE_WITH_TIMEOUT(stack.executed, QList<RemoteCommand>{RemoteCommand::previous}, timeout);
    }

    void approvalsDuringAPairingWaitTheirTurn()
    {
        // The first pairing does not end by itself, so the approvals that follow pile up behind
        // it.
        fake().control(QStringLiteral("SetPairOutcome"), {QStringLiteral("hold"), 0u});
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        // One pairing that runs, as many as may wait, and one too many.
        const int approvals = Bluez::Bonding::maxWaiting + 2;
        QList<QDBusObjectPath> phones;
        for (int i = 0; i < approvals; ++i) {
            // The number makes the last octet as two decimal digits, in the private address and in
            // the identity alike, so each phone can be told in both forms.
            phones << privatePhone(QStringLiteral("4B:00:00:00:00:%1").arg(i, 2, 10, QLatin1Char('0')),
                                   QStringLiteral("00:1B:DC:00:00:%1").arg(i, 2, 10, QLatin1Char('0')));
            QVERIFY(allow(stack, phones.constLast()));
        }
        QVERIFY2(logged(QStringLiteral("等待配对的设备太多")), qPrintable(diagLog()));
        QCOMPARE(pairs(), 1);

        // The first never finishes; once its link drops the waiting ones go, one at a time.
        fake().control(QStringLiteral("SetPairOutcome"), {QStringLiteral("accept"), 0u});
        fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(phones.constFirst())});
        // The first, which failed, and all that waited. The one that found the queue full is not
        // paired later either.
        QTRY_COMPARE_WITH_TIMEOUT(pairs(), 1 + Bluez::Bonding::maxWaiting, timeout);
        QTRY_COMPARE_WITH_TIMEOUT(agents(), 0, timeout);
        const QJsonObject r = fake().registrations();
        // One agent served the whole queue; it was not taken back and registered again between two
        // pairings.
        QCOMPARE(r[QStringLiteral("calls")][QStringLiteral("RegisterAgent")].toInt(), 1);
        QCOMPARE(r[QStringLiteral("calls")][QStringLiteral("PairOnBonded")].toInt(), 0);
        QStringList expected;
        for (int i = 0; i < approvals; ++i) {
            // Were maxWaiting 4, there would be six approvals: numbers 1 to 4 bond, number 0 lost
            // its link and number 5 was turned away. Those two stay approved under their private
            // addresses, and the order of the list does not change.
            const bool bonded = i > 0 && i <= Bluez::Bonding::maxWaiting;
            expected << (bonded ? idOf(QStringLiteral("00:1B:DC:00:00:%1").arg(i, 2, 10, QLatin1Char('0')))
                                : idOf(QStringLiteral("4B:00:00:00:00:%1").arg(i, 2, 10, QLatin1Char('0'))));
        }
        QCOMPARE(texts(stack.broadcaster->trustedCentrals()), expected);
    }

    void agentAgreesOnlyToOurPairingAndOnlyWithBluetoothd()
    {
        // Keeps the pairing open, and with it the agent, for as long as the calls below take.
        fake().control(QStringLiteral("SetPairOutcome"), {QStringLiteral("hold"), 0u});
        const QDBusObjectPath phone =
            privatePhone(QStringLiteral("4B:22:33:44:55:66"), QStringLiteral("00:1B:DC:0A:0B:0C"));
        const QDBusObjectPath other = fake().addDevice(QStringLiteral("5C:F3:70:11:22:33"), QStringLiteral("random"));
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        QVERIFY(!trust(stack, phone).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(agents(), 1, timeout);
        const QJsonObject agent = fake().registrations()[QStringLiteral("agents")][0].toObject();
        // With this capability neither side has to compare or type a number, which suits an agent
        // that has nobody to ask.
        QCOMPARE(agent[QStringLiteral("capability")].toString(), QStringLiteral("NoInputNoOutput"));
        const QString path = agent[QStringLiteral("path")].toString();

        // One call to the agent. foreign tells whether it comes from somebody other than
        // bluetoothd, and an empty error means that the agent agreed.
        struct Case {
            const char *method, *signature;
            QString args;
            bool foreign;
            const char *error; // empty: agreed
        };
        const QString ours = QStringLiteral("{\"$o\": \"%1\"}").arg(phone.path());
        const QString theirs = QStringLiteral("{\"$o\": \"%1\"}").arg(other.path());
        // To be agreed to, a request has to come from bluetoothd and concern the phone being
        // paired, and it must not ask for a code. The refused rows each break one of these, for
        // instance with the same arguments from a foreign sender or with the other device.
        const QList<Case> cases{
            {"RequestAuthorization", "o", QStringLiteral("[%1]").arg(ours), false, ""},
            {"RequestConfirmation", "ou", QStringLiteral("[%1, 123456]").arg(ours), false, ""},
            {"RequestAuthorization", "o", QStringLiteral("[%1]").arg(ours), true, "org.bluez.Error.Rejected"},
            {"RequestConfirmation", "ou", QStringLiteral("[%1, 123456]").arg(ours), true, "org.bluez.Error.Rejected"},
            {"Release", "", QStringLiteral("[]"), true, "org.bluez.Error.Rejected"},
            {"RequestAuthorization", "o", QStringLiteral("[%1]").arg(theirs), false, "org.bluez.Error.Rejected"},
            {"RequestPinCode", "o", QStringLiteral("[%1]").arg(ours), false, "org.bluez.Error.Rejected"},
            {"RequestPasskey", "o", QStringLiteral("[%1]").arg(ours), false, "org.bluez.Error.Rejected"},
            {"AuthorizeService", "os", QStringLiteral("[%1, \"0000110a-0000-1000-8000-00805f9b34fb\"]").arg(theirs),
             false, "org.bluez.Error.Rejected"},
            {"Cancel", "", QStringLiteral("[]"), false, ""},
        };
        for (const Case &c : cases) {
            const QJsonObject r = answer(fake().call(path, QStringLiteral("org.bluez.Agent1"), QLatin1String(c.method),
                                                     QLatin1String(c.signature), c.args, c.foreign));
            QVERIFY2(!r.isEmpty(), c.method);
            QVERIFY2(
                r[QStringLiteral("error")].toString() == QLatin1String(c.error),
                qPrintable(
                    QStringLiteral("%1 (foreign %2): %3").arg(c.method).arg(c.foreign).arg(QJsonDocument(r).toJson())));
        }
        // Once the pairing is over, not even its own device is agreed to.
        fake().control(QStringLiteral("Disconnect"), {QVariant::fromValue(phone)});
        // The lost link ends the pairing, and the agent is unregistered with it.
        QTRY_COMPARE_WITH_TIMEOUT(agents(), 0, timeout);
        // The same request that was agreed to at first, sent to the path remembered from then.
        QCOMPARE(
            answer(fake().call(path, QStringLiteral("org.bluez.Agent1"), QStringLiteral("RequestAuthorization"),
                               QStringLiteral("o"), QStringLiteral("[%1]").arg(ours), false))[QStringLiteral("error")]
                .toString(),
            QStringLiteral("org.bluez.Error.Rejected"));
    }

    void bluetoothdRestartsWhileTheDialogIsOpen()
    {
        Stack stack;
        QTRY_VERIFY_WITH_TIMEOUT(published(), timeout);
        // Set inside the hook and checked after it, because a failed check in there would not end
        // the test function.
        bool republished = false;
        // The question stays open while bluetoothd restarts and the program publishes again, so
        // the back end has to go on working during the wait for the user.
        stack.prompt->duringAsk = [&](const ApprovalQuestion &) {
            fake().control(QStringLiteral("Restart"));
            republished = QTest::qWaitFor([&] { return published(); }, timeout);
        };
        stack.prompt->answers.push_back(0);
        QCOMPARE(
            answer(fake().write(m_phone, QByteArray("\x01"), RemoteLink::command()))[QStringLiteral("ok")].toBool(),
            true);
        // The Allow still counts, although the bluetoothd that delivered the write has been
        // restarted in the meantime.
        QTRY_COMPARE_WITH_TIMEOUT(stack.broadcaster->trustedCentrals().size(), 1, timeout);
        QVERIFY(republished);
        QVERIFY(stack.executed.isEmpty()); // asked about, not carried out

        QCOMPARE(
            answer(fake().write(m_phone, QByteArray("\x02"), RemoteLink::command()))[QStringLiteral("ok")].toBool(),
            true);
        // The restarted bluetoothd delivers the phone's next write, and the approval given across
        // the restart covers it.
        QCOMPARE(stack.executed, QList<RemoteCommand>{RemoteCommand::previous});
        QVERIFY(published());
    }
};

// No window is needed, since the scripted prompt takes the place of the dialog; an event loop is
// enough for D-Bus and the timers.
QTEST_GUILESS_MAIN(TestBluezPeripheral)
#include "test_bluezperipheral.moc"
