#include "fakes/fileplaces.h"
#include "fakes/filesizelimit.h"
#include "fakes/nooverride.h"
#include "fakes/recordinglog.h"
#include "fakes/resident.h"
#include "fakes/rig.h"
#include "fakes/warnings.h"
#include "peripheral/devicename.h"
#include "peripheral/remotelabels.h"
#include "peripheral/settingstruststore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

enum class Place {
    linkToFile,
    directory,
    fifo,
    linkToFifo,
    device,
    linkToDevice,
    socket,
    folderIsAFile,
    fileTooLarge,
    readOnlyFolder
};
Q_DECLARE_METATYPE(Place)

// The trusted list in the settings file, through the Broadcaster that asks and remembers:
// what is kept between runs, what is never overwritten, and what is said when the file fails.
class TestSettingsTrustStore : public QObject
{
    Q_OBJECT
    QTemporaryDir config;
    QString settingsFile;
    // The program's store, made afresh for every case as at a start of the program.
    std::shared_ptr<SettingsTrustStore> store;

    QString folder() const { return QFileInfo(settingsFile).path(); }
    QString elsewhere() const { return config.filePath(QStringLiteral("elsewhere")); }

    // Back to a plain folder with no settings file, whatever a case left there.
    RecordingLog storeLog;

    void restore()
    {
        QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (QFileInfo(settingsFile).isDir() && !QFileInfo(settingsFile).isSymLink())
            QDir(settingsFile).removeRecursively();
        ::unlink(QFile::encodeName(settingsFile).constData());
        if (QFileInfo(folder()).isFile())
            QFile::remove(folder());
        QDir().mkpath(folder());
        QDir(elsewhere()).removeRecursively();
        QDir().mkpath(elsewhere());
        // A save that works (and writes a file), so the next failure is told afresh.
        store->save({centralA});
        QVERIFY(store->waitForSaves(5000));
        QVERIFY(QFile::remove(settingsFile));
    }

    void writeRaw(const QByteArray &content)
    {
        // Saving runs in the background: let the program's own last save land first.
        QVERIFY(store->waitForSaves(5000));
        QFile f(settingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // Each store fixes the settings location when it is made.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_DATA_HOME", config.path().toUtf8()); // the diagnostic log
        settingsFile = config.filePath(QStringLiteral("Flipmote/Flipmote.conf"));
    }
    void init()
    {
        store = std::make_shared<SettingsTrustStore>();
        store->save({});
    }

    void firstContactAsksOnceAndApprovalPersists()
    {
        {
            Rig rig(store);
            QSignalSpy pending(rig.broadcaster.get(), &Broadcaster::pendingRequestChanged);
            QSignalSpy trusted(rig.broadcaster.get(), &Broadcaster::trustedCentralsChanged);
            rig.prompt->answers.push_back(0);
            for (int i = 0; i < 3; ++i)
                rig.write(centralA, "\x01");
            QCOMPARE(rig->pendingRequest(), std::optional<QString>(QStringLiteral("A1B2")));
            QVERIFY(rig.prompt->questions.isEmpty());
            Rig::settle();

            QCOMPARE(rig.prompt->questions.size(), 1);
            QCOMPARE(texts(rig->trustedCentrals()), QStringList{idA()});
            QVERIFY(!rig->pendingRequest());
            // Asked about once, answered once: pending, then not; trusted from then on.
            QCOMPARE(pending.count(), 2);
            QCOMPARE(trusted.count(), 1);
            QVERIFY(rig.executed.isEmpty());
            rig.write(centralA, "\x01");
            QCOMPARE(rig.executed.size(), 1);
        }
        // A later run trusts it without asking, also with a one-element list on disk.
        Rig again(std::make_shared<SettingsTrustStore>());
        QCOMPARE(texts(again->trustedCentrals()), QStringList{idA()});
        again.write(centralA, "\x02");
        Rig::settle();
        QVERIFY(again.prompt->questions.isEmpty());
        QCOMPARE(again.executed, QList<RemoteCommand>{RemoteCommand::previous});
    }

    void refusalHoldsForTheRunOnly()
    {
        {
            Rig rig(store);
            rig.prompt->answers.push_back(1);
            rig.write(centralA, "\x01");
            Rig::settle();
            QVERIFY(!rig->pendingRequest());
            rig.write(centralA, "\x01");
            rig.write(centralA, "\x05");
            Rig::settle();
            QCOMPARE(rig.prompt->questions.size(), 1);
            QVERIFY(rig.executed.isEmpty());
            QVERIFY(rig->trustedCentrals().isEmpty());
        }
        Rig next(std::make_shared<SettingsTrustStore>());
        next.write(centralA, "\x01");
        Rig::settle();
        QCOMPARE(next.prompt->questions.size(), 1); // closed (-1) counts as refusal as well
        QVERIFY(next->trustedCentrals().isEmpty());
    }

    void overlappingRequestsStayListedInOrder()
    {
        Rig rig(store);
        // While A's dialog is up, B makes contact: its request waits behind A's.
        rig.prompt->duringAsk = [&](const ApprovalQuestion &) {
            if (rig.prompt->questions.size() == 1)
                rig.write(centralB, "\x01");
        };
        rig.prompt->answers = {0, 1};
        QList<std::optional<QString>> pendingSeen;
        connect(rig.broadcaster.get(), &Broadcaster::pendingRequestChanged, this,
                [&] { pendingSeen << rig->pendingRequest(); });
        rig.write(centralA, "\x01");
        QCoreApplication::processEvents(); // A's dialog; B queued inside it
        QCOMPARE(rig->pendingRequest(), std::optional<QString>(QStringLiteral("A1B2")));
        QCOMPARE(rig->approvals().waiting().size(), 2);
        Rig::settle(); // B's dialog, refused
        QCOMPARE(rig.prompt->questions.size(), 2);
        QVERIFY(!rig->pendingRequest());
        // Each change of the list is announced: B joining, A answered, B answered.
        QCOMPARE(pendingSeen, (QList<std::optional<QString>>{QStringLiteral("A1B2"), QStringLiteral("A1B2"),
                                                             QStringLiteral("9F3A"), std::nullopt}));
        QCOMPARE(texts(rig->trustedCentrals()), QStringList{idA()});
    }

    void approvalFloodShowsOneDialogAtATimeWithABoundedQueue()
    {
        Rig rig(store);
        // A stranger inventing a new address per write, many times over, while the first
        // dialog is up; the answers alternate allow / refuse.
        const auto stranger = [](int i) {
            return QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(i + 0x10000000, 8, 16));
        };
        rig.prompt->duringAsk = [&](const ApprovalQuestion &) {
            if (rig.prompt->questions.size() == 1) {
                for (int i = 0; i < 2000; ++i)
                    rig.write(stranger(i), i % 2 ? "\x05" : "\x01");
            }
            // What a modal loop does while the question is up.
            Rig::settle();
        };
        rig.prompt->answers = {0, 1, 0, 1};
        rig.write(centralA, "\x01");
        for (int i = 0; i < 20; ++i)
            Rig::settle();

        QCOMPARE(rig.prompt->mostOnScreen, 1);
        QCOMPARE(rig.prompt->questions.size(), 1 + Broadcaster::approvalQueueLimit);
        // Each answer went to the central its dialog named: A and the second stranger allowed.
        QCOMPARE(texts(rig->trustedCentrals()), QStringList({idA(), centralIdentifierString(stranger(1))}));
        // Strangers' lines are folded: the list holds what the answers did, never every write.
        QVERIFY2(rig->recent().size() <= Broadcaster::recentLimit, qPrintable(rig->recent().join(u'\n')));
        QVERIFY(rig->recent().filter(QStringLiteral("已忽略")).size() <= 2);
        QVERIFY(!rig->pendingRequest());

        // A stranger turned away by the full queue was not counted as asked: it is asked now.
        rig.write(stranger(1999), "\x01");
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 2 + Broadcaster::approvalQueueLimit);
        // One that was asked and refused is not.
        rig.write(stranger(0), "\x01");
        rig.write(stranger(2), "\x01");
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 2 + Broadcaster::approvalQueueLimit);
    }

    void approveOfTrustedIdentifierWritesNothing()
    {
        Rig rig(store);
        rig->approve(centralA);
        // Changed behind the program's back: a save would overwrite this.
        writeRaw("[General]\nflipmote.trustedCentrals=X, Y\n");
        QSignalSpy spy(rig.broadcaster.get(), &Broadcaster::trustedCentralsChanged);
        QSignalSpy told(&rig->approvals(), &ApprovalGate::activity);
        rig->approve(centralA);
        QCOMPARE(texts(rig->trustedCentrals()), QStringList{idA()});
        QCOMPARE(spy.count(), 0);
        QCOMPARE(texts(store->load()), QStringList({"X", "Y"}));
        // The answer itself is still told.
        QCOMPARE(told.count(), 1);
    }

    // A device approved with a name, and renamed later, is named by the next run before it
    // writes; one without a name shows its label. Names the settings format must quote
    // survive as they were.
    void namesAreKeptAcrossARestart()
    {
        const QString tricky = QStringLiteral("Li's \"Pixel\", 7; a=b \\ 平板");
        {
            Rig rig(store);
            rig.prompt->answers = {0, 0};
            rig->peripheralManagerDidReceiveWrite(
                *rig.manager, Bt::AttRequest{"\x01", Bt::Central{centralA, QStringLiteral("Pixel 7"), {}}});
            rig.write(centralB, "\x01");
            Rig::settle();
            QCOMPARE(texts(rig->trustedCentrals()), QStringList({idA(), idB()}));
            // Renamed since: the new name is the one kept.
            rig->peripheralManagerDidReceiveWrite(*rig.manager,
                                                  Bt::AttRequest{"\x01", Bt::Central{centralA, tricky, {}}});
            QCOMPARE(rig.executed.size(), 1);
        }
        {
            Rig again(std::make_shared<SettingsTrustStore>());
            QCOMPARE(texts(again->trustedCentrals()), QStringList({idA(), idB()}));
            QCOMPARE(again->approvals().displayName(centralA), tricky + QStringLiteral("（A1B2）"));
            QCOMPARE(again->approvals().displayName(centralB), shortLabel(idB()));
            // Forgotten: its name goes with it.
            again->forget(centralA);
            QCOMPARE(texts(again->trustedCentrals()), QStringList{idB()});
        }
        TrustStore::Names names;
        QCOMPARE(texts(store->load(&names)), QStringList{idB()});
        QVERIFY(names.isEmpty());
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(SettingsTrustStore::namesKey));
    }

    // What a file on disk gives: older files without names load as before, and names that do
    // not fit the list are dropped without taking the list with them.
    void storedNamesAreReadBesideTheList_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        const QByteArray list = "flipmote.trustedCentrals=" + idA().toUtf8() + ", " + idB().toUtf8() + "\n";
        QTest::newRow("written before names were kept")
            << "[General]\n" + list << QStringList({idA(), idB()}) << QStringList({QString(), QString()});
        QTest::newRow("one name, one without") << "[General]\n" + list + "flipmote.trustedCentralNames=, Pad\n"
                                               << QStringList({idA(), idB()}) << QStringList({QString(), "Pad"});
        QTest::newRow("a single entry") << "[General]\nflipmote.trustedCentrals=" + idA().toUtf8()
                                               + "\nflipmote.trustedCentralNames=Pad\n"
                                        << QStringList{idA()} << QStringList{"Pad"};
        QTest::newRow("fewer names than entries") << "[General]\n" + list + "flipmote.trustedCentralNames=Pad\n"
                                                  << QStringList({idA(), idB()}) << QStringList({QString(), QString()});
        QTest::newRow("names but no list")
            << QByteArray("[General]\nflipmote.trustedCentralNames=Pad\n") << QStringList() << QStringList();
        QTest::newRow("a name longer than Bluetooth allows")
            << "[General]\nflipmote.trustedCentrals=" + idA().toUtf8()
                   + "\nflipmote.trustedCentralNames=" + QByteArray(300, 'n') + "\n"
            << QStringList{idA()} << QStringList{QString(DeviceName::maxLength, QLatin1Char('n'))};
    }
    void storedNamesAreReadBesideTheList()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        writeRaw(file);
        TrustStore::Names loaded;
        const QList<CentralId> list = store->load(&loaded);
        QCOMPARE(texts(list), ids);
        QStringList got;
        for (const CentralId &id : list)
            got << loaded.value(id);
        QCOMPARE(got, names);
        QCOMPARE(loaded.size(), qsizetype(names.size() - names.count(QString())));
    }

    void forgetRemovesEveryCopyAndAlwaysSaves()
    {
        store->save({centralA, centralB, centralA});
        Rig rig(store);
        QSignalSpy trusted(rig.broadcaster.get(), &Broadcaster::trustedCentralsChanged);
        QSignalSpy told(&rig->approvals(), &ApprovalGate::activity);
        QCOMPARE(texts(rig->trustedCentrals()), QStringList({idA(), idB(), idA()}));
        rig->forget(centralA);
        QCOMPARE(texts(rig->trustedCentrals()), QStringList{idB()});
        QCOMPARE(texts(store->load()), QStringList{idB()});
        QCOMPARE(trusted.count(), 1);
        QCOMPARE(told.count(), 1);

        writeRaw("[General]\nflipmote.trustedCentrals=X, Y\n");
        rig->forget(CentralId::fromText(QStringLiteral("not-a-known-id")));
        QCOMPARE(texts(store->load()), QStringList{idB()});
        rig->forget(CentralId::fromText(QString()));
        QCOMPARE(texts(rig->trustedCentrals()), QStringList{idB()});
        // Nothing left the list, and each forgetting is still told.
        QCOMPARE(trusted.count(), 1);
        QCOMPARE(told.count(), 3);

        // The last one forgotten leaves no entry behind, rather than a value nothing can read.
        rig->forget(centralB);
        QVERIFY(store->waitForSaves(5000));
        QCOMPARE(texts(store->load()), QStringList());
        QFile file(settingsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains("Invalid"), "an empty list is written as no entry");
    }

    // Forgetting takes the open question away (its answer would trust the device again); a new
    // contact asks afresh.
    void forgetDuringOpenDialogWithdrawsItAndAsksAgain()
    {
        Rig rig(store);
        rig->approve(centralA);
        rig->forget(centralA);
        rig.prompt->duringAsk = [&](const ApprovalQuestion &) {
            if (rig.prompt->questions.size() == 1) {
                rig->forget(centralA);
                rig.write(centralA, "\x01"); // new contact after forgetting: asked again
            }
        };
        rig.prompt->answers = {0, 0};
        rig.write(centralA, "\x01");
        Rig::settle();
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 2);
        QCOMPARE(rig.prompt->withdrawn, 1);
        QCOMPARE(texts(rig->trustedCentrals()), QStringList{idA()});
        QVERIFY(!rig->pendingRequest());
    }

    void approvalAndForgettingReachTheBackEnd()
    {
        Rig rig(store);
        rig.prompt->answers = {1, 0};
        rig.write(centralB, "\x01");
        Rig::settle();
        rig.write(centralA, "\x01");
        Rig::settle();
        // Only the approved central is secured, after its approval is stored.
        QCOMPARE(rig.manager->calls.filter(QStringLiteral("Central:")),
                 QStringList{QStringLiteral("secureCentral:") + idA()});
        QCOMPARE(texts(store->load()), QStringList{idA()});

        rig.manager->calls.clear();
        rig->forget(centralA);
        rig->forget(CentralId::fromText(QStringLiteral("not-a-known-id")));
        QCOMPARE(rig.manager->calls, QStringList{QStringLiteral("forgetCentral:") + idA()});
    }

    void identifierChangeMovesTheEntryInPlace_data()
    {
        const QString a = idA(), b = idB();
        const QString x = QStringLiteral("7E000000-0000-5000-8000-0000000000EE");
        const QString y = QStringLiteral("5D000000-0000-5000-8000-0000000000DD");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected"); // empty: nothing changes, nothing is written
        QTest::newRow("keeps its place") << QStringList{a, x, b} << x << y << QStringList{a, y, b};
        QTest::newRow("already listed under the new one") << QStringList{y, a, x} << x << y << QStringList{y, a};
        QTest::newRow("stored twice") << QStringList{x, a, x} << x << y << QStringList{y, a};
        QTest::newRow("not trusted") << QStringList{a} << x << y << QStringList{};
        QTest::newRow("same identifier") << QStringList{x} << x << x << QStringList{};
    }

    void identifierChangeMovesTheEntryInPlace()
    {
        QFETCH(QStringList, stored);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        store->save(fromTexts(stored));
        Rig rig(store);
        const QStringList recentBefore = rig->recent();
        // Changed behind the program's back: a save would overwrite this.
        writeRaw("[General]\nflipmote.trustedCentrals=X, Y\n");
        QSignalSpy spy(rig.broadcaster.get(), &Broadcaster::trustedCentralsChanged);
        rig->peripheralManagerCentralDidChangeIdentifier(*rig.manager, Bt::Central{QUuid(from)},
                                                         Bt::Central{QUuid(to)});
        if (expected.isEmpty()) {
            QCOMPARE(texts(rig->trustedCentrals()), stored);
            QCOMPARE(spy.count(), 0);
            QCOMPARE(texts(store->load()), QStringList({"X", "Y"}));
            return;
        }
        QCOMPARE(texts(rig->trustedCentrals()), expected);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(texts(store->load()), expected);
        // No line of its own, and the device under its new identifier is trusted without a dialog.
        QCOMPARE(rig->recent(), recentBefore);
        rig.write(QUuid(to), "\x02");
        Rig::settle();
        QVERIFY(rig.prompt->questions.isEmpty());
        QCOMPARE(rig.executed, QList<RemoteCommand>{RemoteCommand::previous});
    }

    void dialogIsDroppedWhenTheBroadcasterIsGone()
    {
        auto rig = std::make_unique<Rig>(store);
        auto prompt = rig->prompt;
        rig->write(centralA, "\x01");
        rig.reset();
        Rig::settle();
        QVERIFY(prompt->questions.isEmpty());
    }

    void unusableStoredValuesGiveAnEmptyList_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("missing key") << QByteArray("[General]\nother=1\n") << QStringList();
        QTest::newRow("a number") << QByteArray(
            "[General]\nflipmote.trustedCentrals=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n")
                                  << QStringList();
        QTest::newRow("corrupt") << QByteArrayLiteral(
            "[General\nflipmote.trustedCentrals=@Variant(\\0\\0\\0\\x7f\n\x00\xff")
                                 << QStringList();
        QTest::newRow("binary junk") << QByteArray("\xff\xfe\x00\x01\x02[[[=\n", 9) << QStringList();
        QTest::newRow("two ids") << QByteArray("[General]\nflipmote.trustedCentrals=A, B\n") << QStringList({"A", "B"});
        // Another spelling of a UUID is kept as it was written, and names no remote.
        QTest::newRow("lower case") << "[General]\nflipmote.trustedCentrals=" + idB().toLower().toLatin1() + "\n"
                                    << QStringList{idB().toLower()};
    }
    void unusableStoredValuesGiveAnEmptyList()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        writeRaw(content);
        Rig rig(store);
        QCOMPARE(texts(rig->trustedCentrals()), expected);
        // The next change writes a file that reads back whole, once the writer has written it:
        // read before, a corrupt file is still the old one.
        rig->approve(centralB);
        QVERIFY(store->waitForSaves(5000));
        QSettings check(settingsFile, QSettings::NativeFormat);
        QCOMPARE(check.status(), QSettings::NoError);
        QCOMPARE(texts(store->load()), expected + QStringList{idB()});
    }

    void onlyARegularFileIsReplaced_data()
    {
        QTest::addColumn<Place>("place");
        QTest::addColumn<QString>("reason"); // in the one message told; none for a usable file
        QTest::newRow("link to a regular file") << Place::linkToFile << QString();
        QTest::newRow("directory") << Place::directory << QStringLiteral("a directory is in its place");
        QTest::newRow("FIFO") << Place::fifo << QStringLiteral("a FIFO is in its place");
        QTest::newRow("link to a FIFO") << Place::linkToFifo << QStringLiteral("a FIFO is in its place");
        QTest::newRow("device") << Place::device << QStringLiteral("a device is in its place");
        QTest::newRow("link to a device") << Place::linkToDevice << QStringLiteral("a device is in its place");
        QTest::newRow("socket") << Place::socket << QStringLiteral("a socket is in its place");
        QTest::newRow("folder is a file") << Place::folderIsAFile << QStringLiteral("Not a directory");
        QTest::newRow("disk full") << Place::fileTooLarge << QStringLiteral("File too large");
        QTest::newRow("read-only folder") << Place::readOnlyFolder << QStringLiteral("Permission denied");
    }
    void onlyARegularFileIsReplaced()
    {
        QFETCH(Place, place);
        QFETCH(QString, reason);
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        const QString target = elsewhere() + QStringLiteral("/dotfile");
        QString fifo;
        switch (place) {
        case Place::linkToFile: {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nflipmote.trustedCentrals=" + idB().toLatin1() + "\n");
            file.close();
            QVERIFY(QFile::link(target, settingsFile));
            break;
        }
        case Place::directory:
        case Place::fifo:
        case Place::linkToFifo:
        case Place::device:
        case Place::linkToDevice:
        case Place::socket: {
            const Planted what = place == Place::directory      ? Planted::directory
                                 : place == Place::fifo         ? Planted::fifo
                                 : place == Place::linkToFifo   ? Planted::linkToFifo
                                 : place == Place::device       ? Planted::device
                                 : place == Place::linkToDevice ? Planted::linkToDevice
                                                                : Planted::socket;
            if (const QString error = plant(what, settingsFile, elsewhere()); !error.isEmpty())
                QSKIP(qPrintable(error));
            fifo = plantedFifo(what, settingsFile, elsewhere());
            break;
        }
        case Place::folderIsAFile: {
            QVERIFY(QDir(folder()).removeRecursively());
            QFile file(folder());
            QVERIFY(file.open(QIODevice::WriteOnly));
            break;
        }
        case Place::fileTooLarge:
            writeRaw("[General]\nflipmote.trustedCentrals=@Invalid()\n"); // limited around the saves below
            break;
        case Place::readOnlyFolder:
            if (::geteuid() == 0)
                QSKIP("root writes into any folder");
            QVERIFY(QFile::setPermissions(folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            break;
        }
        const bool usable = reason.isEmpty();
        const QString shapeBefore = shapeOf(settingsFile, !usable);
        const QString folderBefore = shapeOf(folder(), !usable);

        Warnings warnings("flipmote.trust");
        FifoWatch watch(fifo);
        {
            Rig rig(store); // loading must not wait on whatever is there
            QCOMPARE(texts(rig->trustedCentrals()), usable ? QStringList{idB()} : QStringList());
            {
                FileSizeLimit limit(place == Place::fileTooLarge ? 16 : RLIM_INFINITY);
                rig->approve(centralA);
                QVERIFY(store->waitForSaves(5000));
                rig->forget(CentralId::fromText(QStringLiteral("someone else"))); // saves the same list once more
                QVERIFY(store->waitForSaves(5000));
            }
            // The approval holds for this run either way.
            rig.write(centralA, "\x01");
            QCOMPARE(rig.executed, QList<RemoteCommand>{RemoteCommand::next});
        }
        QCOMPARE(watch.rescues(), 0);

        const QStringList said = warnings.said();
        QCOMPARE(shapeOf(settingsFile, !usable), shapeBefore);
        QCOMPARE(shapeOf(folder(), !usable), folderBefore);
        if (usable) {
            QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
            QCOMPARE(
                QSettings(target, QSettings::NativeFormat).value(QLatin1String(SettingsTrustStore::key)).toStringList(),
                QStringList({idB(), idA()}));
            QCOMPARE(texts(store->load()), QStringList({idB(), idA()}));
        } else {
            QCOMPARE(said.size(), 1);
            QVERIFY2(said.first().contains(settingsFile) && said.first().contains(reason), qPrintable(said.first()));
        }
    }

    void failureIsToldAgainAfterASuccess()
    {
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        Warnings warnings("flipmote.trust");
        const auto failTwice = [this] {
            QFile::remove(settingsFile);
            QVERIFY(QDir().mkdir(settingsFile));
            store->save({centralA});
            store->save({centralB});
            QVERIFY(store->waitForSaves(5000));
            store->save({centralA, centralB});
            QVERIFY(store->waitForSaves(5000));
            QVERIFY(QDir().rmdir(settingsFile));
        };
        failTwice();
        QCOMPARE(warnings.said().size(), 1);
        store->save({centralA});
        QVERIFY(store->waitForSaves(5000));
        QCOMPARE(texts(store->load()), QStringList{idA()});
        failTwice();
        QCOMPARE(warnings.said().size(), 2);
    }

    void aSaveThatCannotFinishDoesNotHoldTheNextKey()
    {
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        // Another writer of the same settings holds their lock; QSettings waits for it.
        QLockFile otherWriter(settingsFile + QStringLiteral(".lock"));
        QVERIFY(otherWriter.tryLock(0));
        std::atomic<bool> released = false;
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            released = true;
            otherWriter.unlock();
        });
        const auto join = qScopeGuard([&] { releaser.join(); });
        Rig rig(store);
        rig->approve(centralA);
        rig.write(centralA, "\x01");
        QCOMPARE(rig.executed, QList<RemoteCommand>{RemoteCommand::next});
        QVERIFY2(!released, "the key waited for the other writer's lock");
        QVERIFY(store->waitForSaves(10000));
        QVERIFY(released);
        QCOMPARE(texts(store->load()), QStringList{idA()});
    }

    void approvalJustBeforeQuittingIsNotLost()
    {
        restore();
        // A large file (as large as the store reads) keeps the background save busy well past
        // the Broadcaster's end.
        writeRaw("[General]\nflipmote.trustedCentrals=@Invalid()\npadding="
                 + QByteArray(SettingsTrustStore::maxBytes - 4096, 'x') + "\n");
        {
            Rig rig(store);
            rig->approve(centralA);
        }
        QFile file(settingsFile); // read as it is now, without waiting for anything
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("flipmote.trustedCentrals=" + idA().toLatin1()));
    }

    // A store that goes without being flushed (the program ending) leaves its worker to write
    // the list it was handed.
    void aListSavedAsTheStoreGoesStillLands()
    {
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        writeRaw("[General]\nflipmote.trustedCentrals=@Invalid()\npadding="
                 + QByteArray(SettingsTrustStore::maxBytes - 4096, 'x') + "\n");
        store->save({centralB});
        store.reset();
        const auto landed = [this] {
            QFile file(settingsFile);
            return file.open(QIODevice::ReadOnly)
                   && file.readAll().contains("flipmote.trustedCentrals=" + idB().toLatin1());
        };
        QTRY_VERIFY_WITH_TIMEOUT(landed(), 10000);
        store = std::make_shared<SettingsTrustStore>();
        QCOMPARE(texts(store->load()), QStringList{idB()});
    }

    // A long list keeps every entry and its order through loading, approving, forgetting, a
    // changed identifier and saving, and its memory stays within what the entries need. (What
    // each step costs the main thread, bench_trustscale measures.)
    void listSizes_data()
    {
        QTest::addColumn<int>("entries");
        QTest::newRow("1,000") << 1000;
        QTest::newRow("10,000") << 10000;
        QTest::newRow("50,000") << 50000;
    }
    void listSizes()
    {
        QFETCH(int, entries);
#ifdef __SANITIZE_ADDRESS__
        // QSettings' writer grows its buffer by exactly what each entry needs; glibc's realloc
        // hides the copying, the sanitizer's does not, and 50,000 entries take minutes there.
        if (entries > 10000)
            QSKIP("the sanitizer's allocator copies on every growth of QSettings' buffer");
#endif
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        const auto device = [](int i) {
            return centralIdentifierString(QUuid::createUuidV5(QUuid(), QString::number(i)));
        };
        QStringList stored;
        for (int i = 0; i < entries; ++i)
            stored << device(i);
        store->save(fromTexts(stored));
        QVERIFY(store->waitForSaves(60000));

        const qint64 memoryBefore = residentKiB();
        Rig rig(store);
        QCOMPARE(texts(rig->trustedCentrals()), stored);
        QVERIFY2(residentKiB() - memoryBefore < 50 * 1024, "the loaded list takes more than 50 MB");

        const QUuid newcomer = QUuid::createUuidV5(QUuid(), QStringLiteral("newcomer"));
        rig->approve(newcomer);
        rig->forget(CentralId::fromText(stored.at(entries / 2)));
        const QUuid renamed = QUuid::createUuidV5(QUuid(), QStringLiteral("renamed"));
        rig->peripheralManagerCentralDidChangeIdentifier(*rig.manager, Bt::Central{QUuid(stored.at(entries / 3))},
                                                         Bt::Central{renamed});
        QStringList expected = stored;
        expected.removeAt(entries / 2);
        expected[entries / 3] = centralIdentifierString(renamed);
        expected << centralIdentifierString(newcomer);
        QCOMPARE(texts(rig->trustedCentrals()), expected);
        QVERIFY(store->waitForSaves(60000));
        QCOMPARE(texts(store->load()), expected);

        // The devices at both ends of the list are trusted without a question.
        rig.write(QUuid(stored.first()), "\x01");
        rig.write(newcomer, "\x02");
        Rig::settle();
        QVERIFY(rig.prompt->questions.isEmpty());
        QCOMPARE(rig.executed, (QList<RemoteCommand>{RemoteCommand::next, RemoteCommand::previous}));
    }

    void unreadableFileIsToldOnceAndKept()
    {
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        store->save({centralA, centralB});
        QVERIFY(store->waitForSaves(5000));
        const QString kept = shapeOf(settingsFile);
        QVERIFY(QFile::setPermissions(settingsFile, {}));
        Warnings warnings("flipmote.trust");
        std::optional<Rig> rig;
        {
            WithoutFileOverride asAUser;
            rig.emplace(store);
        }
        QVERIFY((*rig)->trustedCentrals().isEmpty());
        QCOMPARE(warnings.said().size(), 1);
        QVERIFY2(warnings.said().first().contains(settingsFile)
                     && warnings.said().first().contains(QStringLiteral("Permission denied")),
                 qPrintable(warnings.said().first()));

        // Approving and forgetting change this run only, with no further word.
        (*rig)->approve(centralA);
        QVERIFY(store->waitForSaves(5000));
        (*rig)->forget(CentralId::fromText(QStringLiteral("someone else")));
        QVERIFY(store->waitForSaves(5000));
        rig->write(centralA, "\x01");
        QCOMPARE(rig->executed, QList<RemoteCommand>{RemoteCommand::next});
        QCOMPARE(warnings.said().size(), 1);
        QVERIFY(QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(shapeOf(settingsFile), kept);
        rig.reset();
        QCOMPARE(texts(store->load()), QStringList({idA(), idB()}));
    }
    // Whatever it holds, the file's size is looked at before a byte is read: a file larger than
    // any list the program writes is ignored within a second and without the memory to hold it,
    // said once, and kept from later saves; one up to the cap is read.
    void onlyAFileOfASaneSizeIsRead_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("list"); // a list of 1,000 padded to the size; else sparse zeros
        QTest::addColumn<bool>("read");
        QTest::newRow("0 B") << qint64(0) << false << true;
        QTest::newRow("4 MiB, a list padded to the cap") << SettingsTrustStore::maxBytes << true << true;
        QTest::newRow("4 MiB and a byte") << SettingsTrustStore::maxBytes + 1 << false << false;
        QTest::newRow("300 MiB") << qint64(300) * 1024 * 1024 << false << false;
        QTest::newRow("2 GiB") << qint64(2) * 1024 * 1024 * 1024 << false << false;
    }
    void onlyAFileOfASaneSizeIsRead()
    {
        QFETCH(qint64, size);
        QFETCH(bool, list);
        QFETCH(bool, read);
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        QStringList stored;
        if (list) {
            for (int i = 0; i < 1000; ++i)
                stored << centralIdentifierString(QUuid::createUuidV5(QUuid(), QString::number(i)));
            QByteArray text =
                "[General]\n" + QByteArray(SettingsTrustStore::key) + '=' + stored.join(u", ").toLatin1() + '\n';
            const QByteArray comment = ";" + QByteArray(78, 'x') + '\n';
            while (text.size() + comment.size() <= size)
                text += comment;
            text += QByteArray(size - text.size() - 1, ';') + '\n';
            QCOMPARE(text.size(), size);
            writeRaw(text);
        } else {
            writeRaw({});
            QCOMPARE(::truncate(QFile::encodeName(settingsFile).constData(), size), 0);
        }
        const QString before = shapeOf(settingsFile);

        Warnings warnings("flipmote.trust");
        // The store outlives the case (the next case's set-up replaces it), so its log does too.
        RecordingLog &log = storeLog;
        log.lines.clear();
        store = std::make_shared<SettingsTrustStore>(&log);
        const qint64 memoryBefore = residentKiB();
        QElapsedTimer clock;
        clock.start();
        std::optional<Rig> rig(std::in_place, store);
        const qint64 took = clock.elapsed();
        const qint64 grew = residentKiB() - memoryBefore;
        qInfo("a file of %lld bytes: loaded in %lld ms, resident memory %+lld KiB", size, took, grew);
        QVERIFY2(took < 1000, qPrintable(QString::number(took)));
        QVERIFY2(grew < 50 * 1024, "reading the file took more than 50 MB");
        QCOMPARE(texts((*rig)->trustedCentrals()), stored);
        if (read) {
            QCOMPARE(warnings.said(), QStringList());
            QVERIFY2(log.lines.filter(QStringLiteral("cannot read")).isEmpty(), qPrintable(log.lines.join(u'\n')));
            return;
        }
        QCOMPARE(warnings.said().size(), 1);
        // Also where a person looking into a problem reads, once.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().contains(QStringLiteral("more than the 4 MiB")), qPrintable(log.lines.first()));
        QVERIFY2(warnings.said().first().contains(settingsFile)
                     && warnings.said().first().contains(QStringLiteral("%1 bytes, more than the 4 MiB").arg(size)),
                 qPrintable(warnings.said().first()));
        // Approvals last for the run only; the file stays as it was, with no further word.
        (*rig)->approve(centralA);
        QVERIFY(store->waitForSaves(5000));
        QCOMPARE(shapeOf(settingsFile), before);
        QCOMPARE(QFileInfo(settingsFile).size(), size);
        QCOMPARE(warnings.said().size(), 1);
        QCOMPARE(log.lines.size(), 1);
    }

    // A new settings file and its folder are the user's alone whatever the umask; one found open
    // to others is closed to them at the next start, and the log says so.
    void theFileIsTheUsersAlone()
    {
        restore();
        const auto cleanUp = qScopeGuard([this] { restore(); });
        QVERIFY(QDir(folder()).removeRecursively());
        const mode_t umask = ::umask(0);
        const auto umaskBack = qScopeGuard([umask] { ::umask(umask); });
        const auto modeOf = [](const QString &path) {
            struct stat status;
            return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
        };
        store->save({centralA});
        QVERIFY(store->waitForSaves(5000));
        QCOMPARE(modeOf(folder()), 0700);
        QCOMPARE(modeOf(settingsFile), 0600);
        store->save({centralA, centralB});
        QVERIFY(store->waitForSaves(5000));
        QCOMPARE(modeOf(settingsFile), 0600);

        QVERIFY(::chmod(QFile::encodeName(settingsFile).constData(), 0644) == 0);
        RecordingLog log;
        SettingsTrustStore next(&log);
        QCOMPARE(texts(next.load()), QStringList({idA(), idB()}));
        QCOMPARE(modeOf(settingsFile), 0600);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().contains(settingsFile) && log.lines.first().contains(QStringLiteral("mode 0644")),
                 qPrintable(log.lines.first()));
        QCOMPARE(texts(next.load()), QStringList({idA(), idB()}));
        QCOMPARE(log.lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSettingsTrustStore)
#include "test_settingstruststore.moc"
