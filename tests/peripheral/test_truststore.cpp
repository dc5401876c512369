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
        // Saving runs in the background: let the program's own last save land first.
        QVERIFY(TrustSettings::flush());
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
