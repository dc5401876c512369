#include "rig.h"
#include "trustsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestTrustStore : public QObject
{
    Q_OBJECT
    QTemporaryDir config;
    QString settingsFile;

    void writeRaw(const QByteArray &content)
    {
        QFile f(settingsFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // The settings location is fixed for the process at first use.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        qputenv("XDG_DATA_HOME", config.path().toUtf8());  // the diagnostic log
        settingsFile = config.filePath(QStringLiteral("Flipmote/Flipmote.conf"));
    }
    void init() { TrustSettings::save({}); }

    void firstContactAsksOnceAndApprovalPersists()
    {
        {
            Rig rig;
            rig.prompt->answers.push_back(0);
            for (int i = 0; i < 3; ++i)
                rig.write(centralA, "\x01");
            QCOMPARE(rig->pendingRequest(), std::optional<QString>(QStringLiteral("A1B2")));
            QVERIFY(rig.prompt->questions.isEmpty());
            Rig::settle();

            QCOMPARE(rig.prompt->questions.size(), 1);
            const ApprovalQuestion &q = rig.prompt->questions.first();
            QCOMPARE(q.messageText, QStringLiteral("有设备想控制这台 Mac"));
            QCOMPARE(q.informativeText,
                     QStringLiteral("设备 A1B2。确认是你自己的手表或手机，再点「允许」；不认识就点「拒绝」，它发来的翻页指令会被忽略，不会碰到你的幻灯片。"));
            QCOMPARE(q.buttons, QStringList({"允许", "拒绝"}));
            QCOMPARE(rig->trustedCentrals(), QStringList{idA()});
            QVERIFY(!rig->pendingRequest());
            QCOMPARE(bodies(rig->recent()).filter(QStringLiteral("请求控制")).size(), 1);
            QCOMPARE(body(rig->recent().first()), QStringLiteral("  设备 A1B2 已允许"));
            QVERIFY(rig.executed.isEmpty());
            rig.write(centralA, "\x01");
            QCOMPARE(rig.executed.size(), 1);
        }
        // A later run trusts it without asking, also with a one-element list on disk.
        Rig again;
        QCOMPARE(again->trustedCentrals(), QStringList{idA()});
        again.write(centralA, "\x02");
        Rig::settle();
        QVERIFY(again.prompt->questions.isEmpty());
        QCOMPARE(again.executed, QList<RemoteCommand>{RemoteCommand::previous});
    }

    void refusalHoldsForTheRunOnly()
    {
        {
            Rig rig;
            rig.prompt->answers.push_back(1);
            rig.write(centralA, "\x01");
            Rig::settle();
            QCOMPARE(body(rig->recent().first()), QStringLiteral("  设备 A1B2 已拒绝"));
            QVERIFY(!rig->pendingRequest());
            rig.write(centralA, "\x01");
            rig.write(centralA, "\x05");
            Rig::settle();
            QCOMPARE(rig.prompt->questions.size(), 1);
            QVERIFY(rig.executed.isEmpty());
            QVERIFY(rig->trustedCentrals().isEmpty());
        }
        Rig next;
        next.write(centralA, "\x01");
        Rig::settle();
        QCOMPARE(next.prompt->questions.size(), 1);  // closed (-1) counts as refusal as well
        QVERIFY(next->trustedCentrals().isEmpty());
    }

    void overlappingRequestsKeepTheNewestPending()
    {
        Rig rig;
        // While A's dialog is up, B makes contact: its request takes the pending slot.
        rig.prompt->duringAsk = [&](const ApprovalQuestion &q) {
            if (q.informativeText.startsWith(QStringLiteral("设备 A1B2")))
                rig.write(centralB, "\x01");
        };
        rig.prompt->answers = {0, 1};
        QList<std::optional<QString>> pendingSeen;
        connect(rig.broadcaster.get(), &Broadcaster::pendingRequestChanged, this,
                [&] { pendingSeen << rig->pendingRequest(); });
        rig.write(centralA, "\x01");
        QCoreApplication::processEvents();  // A's dialog; B queued inside it
        QCOMPARE(rig->pendingRequest(), std::optional<QString>(QStringLiteral("9F3A")));
        Rig::settle();  // B's dialog, refused
        QCOMPARE(rig.prompt->questions.size(), 2);
        QVERIFY(!rig->pendingRequest());
        QCOMPARE(pendingSeen, (QList<std::optional<QString>>{QStringLiteral("A1B2"), QStringLiteral("9F3A"), std::nullopt}));
        QCOMPARE(rig->trustedCentrals(), QStringList{idA()});
    }

    void approvalFloodShowsOneDialogAtATimeWithABoundedQueue()
    {
        Rig rig;
        // A stranger inventing a new address per write, many times over, while the first
        // dialog is up; the answers alternate allow / refuse.
        const auto stranger = [](int i) { return QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(i + 0x10000000, 8, 16)); };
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
        QCOMPARE(rig->trustedCentrals(), QStringList({idA(), centralIdentifierString(stranger(1))}));
        QVERIFY(rig.prompt->questions.at(2).informativeText.startsWith(QStringLiteral("设备 ") + shortLabel(centralIdentifierString(stranger(1)))));
        QCOMPARE(rig->recent().size(), Broadcaster::recentLimit);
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
        Rig rig;
        rig->approve(centralA);
        // Changed behind the program's back: a save would overwrite this.
        writeRaw("[General]\nflipmote.trustedCentrals=X, Y\n");
        QSignalSpy spy(rig.broadcaster.get(), &Broadcaster::trustedCentralsChanged);
        rig->approve(centralA);
        QCOMPARE(rig->trustedCentrals(), QStringList{idA()});
        QCOMPARE(spy.count(), 0);
        QCOMPARE(TrustSettings::load(), QStringList({"X", "Y"}));
        QCOMPARE(body(rig->recent().first()), QStringLiteral("  设备 A1B2 已允许"));
    }

    void forgetRemovesEveryCopyAndAlwaysSaves()
    {
        TrustSettings::save({idA(), idB(), idA()});
        Rig rig;
        QCOMPARE(rig->trustedCentrals(), QStringList({idA(), idB(), idA()}));
        rig->forget(idA());
        QCOMPARE(rig->trustedCentrals(), QStringList{idB()});
        QCOMPARE(TrustSettings::load(), QStringList{idB()});
        QCOMPARE(body(rig->recent().first()), QStringLiteral("  已忘记一台设备"));

        writeRaw("[General]\nflipmote.trustedCentrals=X, Y\n");
        rig->forget(QStringLiteral("not-a-known-id"));
        QCOMPARE(TrustSettings::load(), QStringList{idB()});
        rig->forget(QString());
        QCOMPARE(rig->trustedCentrals(), QStringList{idB()});
        QCOMPARE(bodies(rig->recent().mid(0, 2)), QStringList({"  已忘记一台设备", "  已忘记一台设备"}));
    }

    void forgetDuringOpenDialogLetsTheAnswerApplyAndAsksAgain()
    {
        Rig rig;
        rig->approve(centralA);
        rig->forget(idA());
        rig.prompt->duringAsk = [&](const ApprovalQuestion &) {
            if (rig.prompt->questions.size() == 1) {
                rig->forget(idA());
                rig.write(centralA, "\x01");  // new contact after forgetting: asked again
            }
        };
        rig.prompt->answers = {0, 0};
        rig.write(centralA, "\x01");
        Rig::settle();
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 2);
        QCOMPARE(rig->trustedCentrals(), QStringList{idA()});
        QVERIFY(!rig->pendingRequest());
    }

    void approvalAndForgettingReachTheBackEnd()
    {
        Rig rig;
        rig.prompt->answers = {1, 0};
        rig.write(centralB, "\x01");
        Rig::settle();
        rig.write(centralA, "\x01");
        Rig::settle();
        // Only the approved central is secured, after its approval is stored.
        QCOMPARE(rig.manager->calls.filter(QStringLiteral("Central:")),
                 QStringList{QStringLiteral("secureCentral:") + idA()});
        QCOMPARE(TrustSettings::load(), QStringList{idA()});

        rig.manager->calls.clear();
        rig->forget(idA());
        rig->forget(QStringLiteral("not-a-known-id"));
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
        QTest::addColumn<QStringList>("expected");  // empty: nothing changes, nothing is written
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
        TrustSettings::save(stored);
        Rig rig;
        const QStringList recentBefore = rig->recent();
        // Changed behind the program's back: a save would overwrite this.
        writeRaw("[General]\nflipmote.trustedCentrals=X, Y\n");
        QSignalSpy spy(rig.broadcaster.get(), &Broadcaster::trustedCentralsChanged);
        rig->peripheralManagerCentralDidChangeIdentifier(*rig.manager, Bt::Central{QUuid(from)}, Bt::Central{QUuid(to)});
        if (expected.isEmpty()) {
            QCOMPARE(rig->trustedCentrals(), stored);
            QCOMPARE(spy.count(), 0);
            QCOMPARE(TrustSettings::load(), QStringList({"X", "Y"}));
            return;
        }
        QCOMPARE(rig->trustedCentrals(), expected);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(TrustSettings::load(), expected);
        // No line of its own, and the device under its new identifier is trusted without a dialog.
        QCOMPARE(rig->recent(), recentBefore);
        rig.write(QUuid(to), "\x02");
        Rig::settle();
        QVERIFY(rig.prompt->questions.isEmpty());
        QCOMPARE(rig.executed, QList<RemoteCommand>{RemoteCommand::previous});
    }

    void dialogIsDroppedWhenTheBroadcasterIsGone()
    {
        auto rig = std::make_unique<Rig>();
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
        QTest::newRow("a number") << QByteArray("[General]\nflipmote.trustedCentrals=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n")
                                  << QStringList();
        QTest::newRow("corrupt") << QByteArrayLiteral("[General\nflipmote.trustedCentrals=@Variant(\\0\\0\\0\\x7f\n\x00\xff")
                                 << QStringList();
        QTest::newRow("binary junk") << QByteArray("\xff\xfe\x00\x01\x02[[[=\n", 9) << QStringList();
        QTest::newRow("two ids") << QByteArray("[General]\nflipmote.trustedCentrals=A, B\n") << QStringList({"A", "B"});
    }
    void unusableStoredValuesGiveAnEmptyList()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        writeRaw(content);
        Rig rig;
        QCOMPARE(rig->trustedCentrals(), expected);
        // The next change writes a file that reads back whole.
        rig->approve(centralB);
        QSettings check(settingsFile, QSettings::NativeFormat);
        QCOMPARE(check.status(), QSettings::NoError);
        QCOMPARE(TrustSettings::load(), expected + QStringList{idB()});
    }

    void unreadableFileGivesAnEmptyList()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        TrustSettings::save({idA()});
        QFile::setPermissions(settingsFile, QFileDevice::WriteOwner);
        Rig rig;
        QFile::setPermissions(settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(rig->trustedCentrals().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTrustStore)
#include "test_truststore.moc"
