// When a question about a new device may show, what answers still count, and how a name that
// anyone in radio range can choose is shown.
#include "fakes/rig.h"

#include <QSignalSpy>
#include <QTest>

class TestApprovalGate : public QObject
{
    Q_OBJECT

    static QUuid stranger(int i)
    {
        return QUuid(QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(i + 0x10000000, 8, 16));
    }

    // A rig whose store is in memory, with centralA (or these) trusted and questions left for
    // the test.
    struct Talk {
        std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
        std::unique_ptr<Rig> rig;
        explicit Talk(ApprovalGate::Timing timing, const QList<CentralId> &trusted = {centralA})
        {
            store->stored = trusted;
            rig = std::make_unique<Rig>(QStringLiteral("Desk"), timing, store);
            rig->prompt->hold = true;
        }
        Rig &operator*() { return *rig; }
    };

private slots:
    // A stranger every 200 ms while the trusted phone turns slides: nothing pops up over the
    // slides, the phone's keys all arrive, at most queueLimit requests wait, and the panel can
    // answer the one shown there.
    void strangersDuringATalkWaitInThePanel()
    {
        Talk talk({60000, 0});
        Rig &rig = *talk;
        int phoneKeys = 0;
        for (int i = 0; i < 100; ++i) { // 20 s worth of strangers
            rig.write(centralA, "\x01");
            ++phoneKeys;
            rig.write(stranger(i), "\x01");
            Rig::settle();
        }
        QCOMPARE(rig.prompt->questions.size(), 0);
        QCOMPARE(rig.executed.size(), phoneKeys);
        QVERIFY(rig->approvals().isHolding());
        // Every admitted request waits in the panel in the order they came; the first is the
        // one the panel's buttons answer.
        const auto waiting = [&rig] {
            QList<CentralId> out;
            for (const ApprovalGate::Waiting &w : rig->approvals().waiting())
                out << w.identifier;
            return out;
        };
        QCOMPARE(waiting(), (QList<CentralId>{stranger(0), stranger(1), stranger(2)}));
        QCOMPARE(*rig->pendingRequest(), shortLabel(centralIdentifierString(stranger(0))));

        rig->deny(*rig->approvals().pendingIdentifier());
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 0);
        QVERIFY(rig->trustedCentrals() == QList<CentralId>{centralA});
        QCOMPARE(waiting(), (QList<CentralId>{stranger(1), stranger(2)}));
        // Later strangers, turned away by the full queue, are asked at their next contact.
        rig.write(stranger(50), "\x01");
        QCOMPARE(waiting(), (QList<CentralId>{stranger(1), stranger(2), stranger(50)}));
        QCOMPARE(*rig->pendingRequest(), shortLabel(centralIdentifierString(stranger(1))));
    }

    // Once the talk is quiet the waiting request does show, one question at a time.
    void theQuestionShowsWhenTheTalkIsQuiet()
    {
        Talk talk({300, 0});
        Rig &rig = *talk;
        rig.write(centralA, "\x01");
        rig.write(centralB, "\x01");
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(rig.prompt->questions.size(), 1, 5000);
        QCOMPARE(rig.prompt->onScreen, 1);
        rig.prompt->answer(0);
        QCOMPARE(texts(rig->trustedCentrals()), (QStringList{idA(), idB()}));
        QCOMPARE(texts(talk.store->stored), (QStringList{idA(), idB()}));
    }

    // The talk that holds questions back is the talk of a remote still trusted: forgetting the
    // one that wrote lets the stranger's question up at once, while another remote that wrote
    // keeps it waiting.
    void forgettingTheRemoteInUseEndsTheHold_data()
    {
        QTest::addColumn<bool>("otherTalks");
        QTest::newRow("it was the only one") << false;
        QTest::newRow("another one wrote too") << true;
    }
    void forgettingTheRemoteInUseEndsTheHold()
    {
        QFETCH(bool, otherTalks);
        const QUuid other = stranger(99);
        Talk talk({60000, 0}, {centralA, other});
        Rig &rig = *talk;
        rig.write(centralA, "\x01");
        if (otherTalks)
            rig.write(other, "\x01");
        rig.write(centralB, "\x01");
        Rig::settle();
        QVERIFY(rig->approvals().isHolding());
        QSignalSpy changed(&rig->approvals(), &ApprovalGate::questionChanged);

        rig->forget(centralA);
        if (otherTalks) {
            Rig::settle();
            QVERIFY(rig->approvals().isHolding());
            QCOMPARE(rig.prompt->questions.size(), 0);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.prompt->questions.size(), 1, 10000);
            QCOMPARE(rig.prompt->onScreen, 1);
            QVERIFY(!rig->approvals().isHolding());
            QVERIFY(!changed.isEmpty()); // the tray and the panel stop saying it waits
            QCOMPARE(rig->approvals().waiting().constFirst().identifier, CentralId(centralB));
        }
    }

    // After a refusal the next stranger's question waits; without a pause it follows at once.
    void aRefusalPausesTheNextQuestion()
    {
        for (const int pause : {60000, 0}) {
            Talk talk({0, pause});
            Rig &rig = *talk;
            rig.write(stranger(1), "\x01");
            Rig::settle();
            QCOMPARE(rig.prompt->questions.size(), 1);
            rig.write(stranger(2), "\x01");
            rig.prompt->answer(1);
            Rig::settle();
            QCOMPARE(rig.prompt->questions.size(), pause ? 1 : 2);
        }
    }

    // An answer that arrives for a device that was forgotten, answered in the panel, or while
    // the program quits, changes nothing.
    void lateAnswersChangeNothing()
    {
        struct Case {
            const char *name;
            std::function<void(Rig &)> meanwhile;
            QList<CentralId> trusted;
        };
        const QList<Case> cases{
            {"forgotten while asked", [](Rig &r) { r->forget(centralB); }, {centralA}},
            {"denied in the panel", [](Rig &r) { r->deny(centralB); }, {centralA}},
            {"quitting", [](Rig &r) { r->approvals().close(); }, {centralA}},
        };
        for (const Case &c : cases) {
            Talk talk({0, 0});
            Rig &rig = *talk;
            rig.write(centralB, "\x01");
            Rig::settle();
            QCOMPARE(rig.prompt->questions.size(), 1);
            c.meanwhile(rig);
            QVERIFY2(rig.prompt->onScreen == 0, c.name); // taken off the screen
            emit rig.prompt->answered(0);                // a click that was already on its way
            Rig::settle();
            QVERIFY2(rig->trustedCentrals() == c.trusted, c.name);
            // Quitting leaves the screen as it is; the other two answered the request.
            QVERIFY2(!rig->pendingRequest() || QByteArray(c.name) == "quitting", c.name);
        }
    }

    // What the radio calls a device is shown as one short plain line everywhere it appears.
    void untrustedNamesAreShownSafely_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << QString() << QStringLiteral("9F3A");
        QTest::newRow("plain") << QStringLiteral("Pixel 7") << QStringLiteral("Pixel 7（9F3A）");
        QTest::newRow("248 bytes") << QString(248, QLatin1Char('x'))
                                   << QString(32, QLatin1Char('x')) + QStringLiteral("…（9F3A）");
        QTest::newRow("invalid UTF-8") << QString::fromUtf8("ab\xff\xfe"
                                                            "cd")
                                       << QStringLiteral("ab\uFFFD\uFFFDcd（9F3A）");
        QTest::newRow("right-to-left override")
            << QStringLiteral("\u202Eevil\u202C phone") << QStringLiteral("evil phone（9F3A）");
        QTest::newRow("markup") << QStringLiteral("<b>Boss</b><img src=x>")
                                << QStringLiteral("<b>Boss</b><img src=x>（9F3A）");
        QTest::newRow("new lines") << QStringLiteral("line one\n\r\nline two\u2028three\t!")
                                   << QStringLiteral("line one line two three !（9F3A）");
        QTest::newRow("only spaces and controls") << QStringLiteral(" \n\x01\t ") << QStringLiteral("9F3A");
    }
    void untrustedNamesAreShownSafely()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        Talk talk({0, 0});
        Rig &rig = *talk;
        const Bt::Central central{centralB, name, Bt::AddressKind::privateAddress};
        rig->peripheralManagerDidReceiveWrite(*rig.manager, Bt::AttRequest{"\x01", central});
        Rig::settle();
        QCOMPARE(rig->approvals().pendingName(), shown);
        QCOMPARE(rig.prompt->questions.size(), 1);
        QVERIFY(rig.prompt->questions[0].informativeText.startsWith(QStringLiteral("设备 ") + shown
                                                                    + QStringLiteral("。")));
        QCOMPARE(rig.prompt->questions[0].details, QStringLiteral("地址：私有（会变的随机地址）"));
        rig.prompt->answer(0);
        QCOMPARE(rig->approvals().displayName(centralB), shown);
    }

    // What the question and the recent list say of asking and answering, for a device with a
    // name and one without. The one place these words are checked: elsewhere trust is checked
    // by the trusted list and the signals.
    void trustIsToldInWords_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("lines"); // oldest first
        const QString asked = QStringLiteral("  设备 9F3A 请求控制，等待确认");
        const QString namedAsked = QStringLiteral("  设备 Pixel 7（9F3A） 请求控制，等待确认");
        QTest::newRow("allowed in the dialog")
            << QString() << "dialog allows" << QStringList{asked, QStringLiteral("  设备 9F3A 已允许")};
        QTest::newRow("named, allowed in the dialog")
            << QStringLiteral("Pixel 7") << "dialog allows"
            << QStringList{namedAsked, QStringLiteral("  设备 Pixel 7（9F3A） 已允许")};
        QTest::newRow("denied in the dialog")
            << QString() << "dialog denies" << QStringList{asked, QStringLiteral("  设备 9F3A 已拒绝")};
        QTest::newRow("dialog closed") << QString() << "dialog closed"
                                       << QStringList{asked, QStringLiteral("  设备 9F3A 已拒绝")};
        QTest::newRow("named, allowed in the panel")
            << QStringLiteral("Pixel 7") << "panel allows"
            << QStringList{namedAsked, QStringLiteral("  设备 Pixel 7（9F3A） 已允许")};
        QTest::newRow("named, denied in the panel")
            << QStringLiteral("Pixel 7") << "panel denies"
            << QStringList{namedAsked, QStringLiteral("  设备 Pixel 7（9F3A） 已拒绝")};
        QTest::newRow("allowed, then forgotten")
            << QStringLiteral("Pixel 7") << "forgotten"
            << QStringList{namedAsked, QStringLiteral("  设备 Pixel 7（9F3A） 已允许"),
                           QStringLiteral("  已忘记设备 Pixel 7（9F3A）")};
    }
    void trustIsToldInWords()
    {
        QFETCH(QString, name);
        QFETCH(QString, answer);
        QFETCH(QStringList, lines);
        Talk talk({0, 0});
        Rig &rig = *talk;
        QSignalSpy told(&rig->approvals(), &ApprovalGate::activity);
        rig->peripheralManagerDidReceiveWrite(*rig.manager, Bt::AttRequest{"\x01", Bt::Central{centralB, name}});
        Rig::settle();
        QCOMPARE(rig.prompt->onScreen, 1);
        const QString shown = name.isEmpty() ? QStringLiteral("9F3A") : name + QStringLiteral("（9F3A）");
        const ApprovalQuestion &question = rig.prompt->questions.first();
        QCOMPARE(question.messageText, QStringLiteral("有设备想控制这台电脑"));
        QCOMPARE(
            question.informativeText,
            QStringLiteral("设备 ") + shown
                + QStringLiteral(
                    "。确认是你自己的手表或手机，再点「允许」；不认识就点「拒绝」，它发来的翻页指令会被忽略，不会碰到你的幻灯片。"));
        QCOMPARE(question.buttons, QStringList({QStringLiteral("允许"), QStringLiteral("拒绝")}));
        if (answer == QLatin1String("dialog allows") || answer == QLatin1String("forgotten"))
            rig.prompt->answer(0);
        else if (answer == QLatin1String("dialog denies"))
            rig.prompt->answer(1);
        else if (answer == QLatin1String("dialog closed"))
            rig.prompt->answer(-1);
        else if (answer == QLatin1String("panel allows"))
            rig->approve(centralB);
        else if (answer == QLatin1String("panel denies"))
            rig->deny(centralB);
        if (answer == QLatin1String("forgotten"))
            rig->forget(centralB);
        QStringList said;
        for (const QList<QVariant> &line : std::as_const(told))
            said << body(line.at(0).toString());
        QCOMPARE(said, lines);
        // While the device was a stranger its lines were folded into one with its ignored write
        // (a refusal is that line now); what came after it was allowed is there as told.
        const QStringList recent = rig->recent();
        const QStringList stranger = recent.filter(QRegularExpression(QStringLiteral("请求控制|已忽略|已拒绝")));
        QCOMPARE(stranger.size(), 1);
        for (qsizetype i = 0; i < said.size() - 1; ++i)
            QCOMPARE(recent.at(i), told.at(told.size() - 1 - i).at(0).toString());
    }
};

QTEST_GUILESS_MAIN(TestApprovalGate)
#include "test_approvalgate.moc"
