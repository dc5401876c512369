/*
 * Drives a Broadcaster through a Rig with a fake Bluetooth back end, a fake question prompt and a
 * captured log. Tests play the Bluetooth stack by calling the peripheralManager callbacks
 * themselves, and play a remote through write() and writeExtra(). What comes of it is read from
 * status(), recent(), the pending request, the back end's recorded calls and the lists of commands
 * and extras carried out. Questions appear from the event loop, so Rig::settle() has to run before
 * they are counted. Tests that need a Rig build their own, so trust, links and lines do not carry
 * over between them.
 */
#include "fakes/rig.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using Status = Broadcaster::Status;
// addColumn and QFETCH carry values by their meta type, so a type of our own used as a column has
// to be declared here, outside the class and before the tests use it.
Q_DECLARE_METATYPE(Broadcaster::Status)
using Pairing = Bt::SystemPairing;
// One column holds a whole sequence of pairing events, so the list is declared and not just its
// element.
Q_DECLARE_METATYPE(QList<Pairing>)

// Whose links the computer's Bluetooth service wants to pair.
enum class Who { approved, beingAsked, stranger };
Q_DECLARE_METATYPE(Who)

class TestBroadcaster : public QObject
{
    Q_OBJECT

    // The recent lines an action added, newest first, without the approval gate's own: what the
    // gate says about asking and answering is tested with the gate.
    template<typename Action>
    static QStringList intakeLinesAddedBy(Rig &rig, Action action)
    {
        // New lines go to the front, so the growth of the list says how many to take: from 2 lines
        // to 4 means the first two. This holds only while the list has room. Once it is at its
        // limit, a new line pushes an old one out, the size stays the same and the result would be
        // empty. Keep actions passed here below that limit.
        const qsizetype before = rig->recent().size();
        // The spy has to exist before the action runs, or the gate's lines would pass unseen and
        // be taken for the intake's.
        QSignalSpy gateLines(&rig->approvals(), &ApprovalGate::activity);
        action();
        QStringList added = rig->recent().mid(0, rig->recent().size() - before);
        // Takes out one equal line for each one the gate announced. A gate line that was folded
        // into another has no equal left in the list, and removeOne then changes nothing.
        for (const QList<QVariant> &line : std::as_const(gateLines))
            added.removeOne(line.at(0).toString());
        return bodies(added);
    }

    // Makes a central trusted the way a user does: through the dialog.
    static void trust(Rig &rig, const QUuid &central)
    {
        // Answer 0 is the first button, the one that allows. It is queued before the write because
        // the prompt is asked while settle() runs. The write is a ping, 0x05, which raises the
        // question but carries out no command. Callers start with one question already counted and
        // with the gate's own lines in recent(), so they compare against a count taken afterwards
        // or include that question.
        rig.prompt->answers.push_back(0);
        rig.write(central, QByteArray("\x05"));
        Rig::settle();
        QVERIFY(rig->trustedCentrals().contains(central));
    }

private slots:
    void statusTextAndConnection_data()
    {
        // QTest turns a plain literal streamed into a row into a QString, so the rows below match
        // the text column without a wrapper.
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected(2)") << Status::connected(2) << "已连接 2 台" << true;
        QTest::newRow("connected(1)") << Status::connected(1) << "已连接 1 台" << true;
        // A count of this size shows that the number is printed without a grouping mark: 12345,
        // not 12,345.
        QTest::newRow("connected(12345)") << Status::connected(12345) << "已连接 12345 台" << true;
        QTest::newRow("failed") << Status::failed("蓝牙不可用") << "蓝牙不可用" << false;
        // A failure without words stays without words; no default text takes their place. Like the
        // other states that are not connected(n), it does not count as connected.
        QTest::newRow("failed empty") << Status::failed("") << "" << false;
        QTest::newRow("off") << Status::bluetoothOff() << "蓝牙未开" << false;
        QTest::newRow("advertising") << Status::advertising() << "等待连接" << false;
        QTest::newRow("background") << Status::background() << "另一位用户正在使用这台电脑" << false;
    }
    void statusTextAndConnection()
    {
        QFETCH(Status, status);
        QFETCH(QString, text);
        QFETCH(bool, connected);
        QCOMPARE(status.text(), text);
        QCOMPARE(status.isConnected(), connected);
    }

    // The tray and the panel redraw on the announcement alone: every change of the status is
    // announced once, whichever part of it changed (its kind, the count, the reason), and the
    // same status again is not.
    void everyStatusChangeIsAnnouncedOnce()
    {
        Rig rig;
        QSignalSpy status(rig.broadcaster.get(), &Broadcaster::statusChanged);
        // These helpers do nothing when called; they return the step to run later. The value and
        // the words are captured by copy because the argument is gone by then, while the rig
        // outlives the table and can be captured by reference.
        const auto state = [&rig](int value) { return [&rig, value] { rig.manager->reportState(value); }; };
        const auto connect = [&rig] { rig->peripheralManagerCentralDidConnect(*rig.manager, {centralA}); };
        const auto disconnect = [&rig] { rig->peripheralManagerCentralDidDisconnect(*rig.manager, {centralA}); };
        const auto refused = [&rig](const QString &words) {
            return
                [&rig, words] { rig->peripheralManagerDidAddService(*rig.manager, Bt::Service{}, Bt::Error{words}); };
        };
        struct Step {
            const char *name;
            std::function<void()> act;
            bool announced;
        };
        // The steps share one Rig, so each expectation depends on the step before it, and moving a
        // row changes what is right for its neighbours. Unknown and resetting read the same on
        // screen, hence no announcement between them. Both connects name centralA, yet the second
        // is a further link: the count goes 1, 2 and back to 1 after one disconnect.
        const QList<Step> steps{
            {"off", state(Bt::statePoweredOff), true},
            {"off again", state(Bt::statePoweredOff), false},
            {"no adapter", state(Bt::stateNoAdapter), true},
            {"another failure for another reason", state(Bt::stateUnsupported), true},
            {"bluetoothd absent", state(Bt::stateUnknown), true},
            {"bluetoothd restarting: the same words", state(Bt::stateResetting), false},
            {"a link", connect, true},
            {"a second one", connect, true},
            {"the second one gone", disconnect, true},
            {"service refused", refused(QStringLiteral("Already Exists")), true},
            {"refused again, the same words", refused(QStringLiteral("Already Exists")), false},
            {"refused in other words", refused(QStringLiteral("Failed")), true},
        };
        for (const Step &step : steps) {
            const qsizetype before = status.count();
            step.act();
            // Nothing waits for the event loop here, so the announcement has to come from within
            // the call itself. The difference must be exactly 1 or 0, which catches a change
            // announced twice as well as one left out.
            QVERIFY2(status.count() - before == (step.announced ? 1 : 0), step.name);
        }
    }

    // Until the stack has said anything, remotes cannot reach us, and the status must not say
    // they could.
    void newBroadcasterIsStartingWithNothingRecorded()
    {
        Rig rig;
        QCOMPARE(rig->status(), Status::starting());
        QVERIFY(!rig->status().isReady());
        QVERIFY(rig->recent().isEmpty());
        QVERIFY(!rig->pendingRequest());
        QVERIFY(rig.manager);
        // Building the Broadcaster must not touch the back end. Publishing waits for the first
        // report that Bluetooth is on, as poweredOnPublishesTheServiceThenAdvertises shows.
        QVERIFY(rig.manager->calls.isEmpty());
    }

    // Approves nine devices that never wrote anything, because each approval makes exactly one
    // line and needs no question. The ninth line has to push out the first.
    void recentKeepsEightNewestAndAnnouncesEachStep()
    {
        Rig rig;
        QList<QUuid> ids;
        // The number becomes the first of the eight hex digits, so 1 gives 10000000-0000-… This
        // works for a single digit only: 10 would make the first group nine digits long and the
        // text would not be a UUID any more.
        for (int i = 1; i <= 9; ++i)
            ids << QUuid(QString::number(i) + QStringLiteral("0000000-0000-4000-8000-000000000000"));
        QSignalSpy spy(rig.broadcaster.get(), &Broadcaster::recentChanged);
        QSignalSpy lines(&rig->approvals(), &ApprovalGate::activity);
        for (const QUuid &id : ids)
            rig->approve(id);
        QCOMPARE(lines.count(), 9);
        QStringList newestFirst;
        // The spy holds the lines oldest first and recent() shows them newest first, so they are
        // read backwards. Index 0 is left out on purpose: it is the line that was pushed out.
        for (int i = 8; i >= 1; --i)
            newestFirst << lines.at(i).at(0).toString();
        QCOMPARE(rig->recent(), newestFirst);
        // Nine insertions plus one removal, each announced.
        QCOMPARE(spy.count(), 10);
    }

    // ---- Command intake ---------------------------------------------------------------

    void trustedWritesRunInOrder()
    {
        // Commands carried out are noted in the same list as the back end's calls, as command: and
        // the number of the command. The list is cleared once trust is set up, so that what
        // remains is exactly the three writes in their order, with the repeated one kept as a
        // command of its own.
        Rig rig;
        trust(rig, centralA);
        rig.manager->calls.clear();
        for (const char *value : {"\x01", "\x01", "\x02"})
            QCOMPARE(rig.write(centralA, value), Bt::AttResult::success);

        QCOMPARE(rig.manager->calls, QStringList({"command:1", "command:1", "command:2"}));
        // The time differs from run to run, so only its form is checked: digits, a point, one
        // decimal and ms.
        const QRegularExpression line(QStringLiteral("^  收到 (\\S+) · 注入 \\d+\\.\\dms$"));
        for (int i = 0; i < 3; ++i)
            QVERIFY2(line.match(body(rig->recent()[i])).hasMatch(), qPrintable(rig->recent()[i]));
        // Index 0 is the last write, 0x02, which is the previous page; index 2 is the first one,
        // 0x01, the next page.
        QVERIFY(body(rig->recent()[0]).startsWith(QStringLiteral("  收到 上一页 · ")));
        QVERIFY(body(rig->recent()[2]).startsWith(QStringLiteral("  收到 下一页 · ")));
    }

    // A receiver that could not carry the action out says why; the line says so instead of a time.
    void aReceiverThatDidNotCarryOutIsShownSo()
    {
        Rig rig;
        trust(rig, centralA);
        // The lambda lives in the same thread as the broadcaster, so it runs inside the emit and
        // the reason is known before the line for that write is finished. It listens to extras
        // only. The command written further down therefore gives no reason of its own, and one
        // left over from the extra would show up in its line.
        QObject::connect(rig.broadcaster.get(), &Broadcaster::extraReceived, rig.broadcaster.get(),
                         [&rig](RemoteExtra) { rig->notCarriedOut(QStringLiteral("前台是网页浏览器")); });
        rig.writeExtra(centralA, "\x14");
        QCOMPARE(body(rig->recent().first()), QStringLiteral("  收到 从头放映 · 未发出：前台是网页浏览器"));
        // The reason belongs to that write only.
        rig.write(centralA, "\x01");
        QVERIFY(body(rig->recent().first()).startsWith(QStringLiteral("  收到 下一页 · 注入 ")));
    }

    // Pairs trust with the value written. Trust alone does not make a byte a command, as the 0x09
    // row shows, and a byte that is not a command raises no question either. The ping is the
    // special case: it asks for approval like a command but runs nothing and leaves no intake
    // line.
    void onlyCommandBytesOfTrustedCentralsRun_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("lines"); // the intake's recent lines, newest first
        QTest::addColumn<bool>("asksApproval");
        QTest::addColumn<int>("executed");
        QTest::newRow("trusted ping") << true << QByteArray("\x05") << QStringList() << false << 0;
        // Only the first byte counts. The 0x02 behind it is ignored, so one command runs and not
        // two.
        QTest::newRow("trusted 0x01 0x02")
            << true << QByteArray("\x01\x02") << QStringList{"收到 下一页"} << false << 1;
        QTest::newRow("empty") << false << QByteArray() << QStringList() << false << 0;
        // The length has to be given, because a QByteArray built from the bare literal would stop
        // at the zero byte and repeat the empty row above.
        QTest::newRow("0x00") << false << QByteArray("\x00", 1) << QStringList() << false << 0;
        QTest::newRow("0x09") << true << QByteArray("\x09") << QStringList() << false << 0;
        QTest::newRow("untrusted ping") << false << QByteArray("\x05") << QStringList() << true << 0;
        QTest::newRow("untrusted start") << false << QByteArray("\x03")
                                         << QStringList{"  已忽略未确认设备 A1B2 的 开始放映"} << true << 0;
    }
    // Writes one value and checks the answer, the command, the line and the request before the
    // event loop runs, then the question after it has run.
    void onlyCommandBytesOfTrustedCentralsRun()
    {
        QFETCH(bool, trusted);
        QFETCH(QByteArray, value);
        QFETCH(QStringList, lines);
        QFETCH(bool, asksApproval);
        QFETCH(int, executed);
        Rig rig;
        if (trusted)
            trust(rig, centralA);
        // Starts at a refusal, so that the success checked below can only have come from the
        // write.
        Bt::AttResult answer = Bt::AttResult::valueNotAllowed;
        const QStringList added = intakeLinesAddedBy(rig, [&] { answer = rig.write(centralA, value); });

        // A command write is answered with success whatever its byte.
        QCOMPARE(answer, Bt::AttResult::success);
        QCOMPARE(rig.executed.size(), executed);
        QCOMPARE(added.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(added[i].contains(lines[i]), qPrintable(added[i]));
        // The request is pending as soon as the write returns, although nothing has been shown
        // yet.
        QCOMPARE(rig->pendingRequest().has_value(), asksApproval);
        // The question comes later, from the event loop, never inside the write.
        const int asked = int(rig.prompt->questions.size());
        // For a trusted row the prompt has already asked once, inside trust(), so the difference
        // is checked and not the total.
        Rig::settle();
        QCOMPARE(int(rig.prompt->questions.size()) - asked, asksApproval ? 1 : 0);
    }

    void trustIsExactText()
    {
        // A stored lower-case form of the same identifier does not make it trusted.
        auto store = std::make_shared<MemoryTrustStore>();
        // The store is filled before the Rig is built, so the gate starts out with this entry. The
        // test then checks two things: the text is kept as stored, not brought to upper case, and
        // comparing it with the writer's identifier minds the case. The write therefore runs
        // nothing and raises a request like a stranger's.
        store->stored = fromTexts({idA().toLower()});
        Rig rig(store);
        QCOMPARE(texts(rig->trustedCentrals()), QStringList{idA().toLower()});
        rig.write(centralA, "\x01");
        QVERIFY(rig.executed.isEmpty());
        QCOMPARE(rig->pendingRequest(), std::optional<QString>(QStringLiteral("A1B2")));
    }

    // The line in the recent list must not depend on someone listening to the signal.
    void commandStillRecordedWithoutAReceiver()
    {
        Rig rig;
        trust(rig, centralA);
        // disconnect() returns false when there was nothing to disconnect, so the check also
        // proves that the rig had a receiver until now. Without one the emit returns at once,
        // which is why the time in the line below has to begin with 0.
        QVERIFY(QObject::disconnect(rig.broadcaster.get(), &Broadcaster::commandReceived, nullptr, nullptr));
        rig.write(centralA, "\x04");
        QVERIFY(body(rig->recent().first()).startsWith(QStringLiteral("  收到 结束放映 · 注入 0.")));
    }

    // The count is the links the back end reports up; the status follows it and returns to
    // waiting with none left, and a state report starts it afresh.
    void linksAreCountedFromTheBackEndsWord()
    {
        Rig rig;
        // The three reports bring the broadcaster to waiting for a connection, in the order the
        // stack gives them: powered on, service added, advertisement started. With no link left,
        // the status has to come back to this.
        rig.manager->reportState(Bt::statePoweredOn);
        rig->peripheralManagerDidAddService(*rig.manager, rig.manager->services.last(), std::nullopt);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        const auto up = [&rig](const QUuid &c) { rig->peripheralManagerCentralDidConnect(*rig.manager, {c}); };
        const auto down = [&rig](const QUuid &c) { rig->peripheralManagerCentralDidDisconnect(*rig.manager, {c}); };
        struct Step {
            const char *name;
            std::function<void()> act;
            Status after;
            QStringList lines; // added, newest first
        };
        const QString connected = QStringLiteral("  设备已连上"), gone = QStringLiteral("  设备已断开");
        // The steps build on each other and must stay in this order. Links are kept by central: a
        // second end for A must not use up B's link, so the count stays at 1. A central may also
        // have two links at once and then counts twice. The steps add six lines in all, which
        // keeps the list below its limit, as intakeLinesAddedBy needs.
        const QList<Step> steps{
            {"A up", [&] { up(centralA); }, Status::connected(1), {connected}},
            {"B up", [&] { up(centralB); }, Status::connected(2), {connected}},
            {"A down", [&] { down(centralA); }, Status::connected(1), {gone}},
            {"A down again: no link of A is up", [&] { down(centralA); }, Status::connected(1), {}},
            {"B down: back to waiting", [&] { down(centralB); }, Status::advertising(), {gone}},
            {"a stray word about a link never up", [&] { down(centralB); }, Status::advertising(), {}},
            {"A up twice (two links)",
             [&] {
                 up(centralA);
                 up(centralA);
             },
             Status::connected(2),
             {connected, connected}},
            {"bluetoothd restarts: the count starts afresh",
             [&] { rig.manager->reportState(Bt::stateResetting); },
             Status::failed("", ""),
             {}},
            {"the old links' end is no news", [&] { down(centralA); }, Status::failed("", ""), {}},
        };
        for (const Step &step : steps) {
            const QStringList added = intakeLinesAddedBy(rig, step.act);
            QCOMPARE(added, step.lines);
            // For a failure only the kind is compared; the words given in the table's rows are not
            // looked at.
            if (step.after.kind() == Status::failedKind)
                QCOMPARE(rig->status().kind(), Status::failedKind);
            else
                QCOMPARE(rig->status(), step.after);
        }
        // A still had two links when the service restarted. One new link from B must give 1 and
        // not 3, so the old ones were dropped and not just hidden. It also shows that a link
        // counts before the new advertisement has been reported.
        rig.manager->reportState(Bt::statePoweredOn);
        up(centralB);
        QCOMPARE(rig->status(), Status::connected(1));
    }

    // A link that flaps as fast as a radio can: the count ends right and never leaves the
    // range of the links up, and the recent lines stay bounded.
    void aFlappingLinkEndsRight()
    {
        // B's link stays up throughout. In every round A goes up once and down twice, and the
        // second end is about a link that is already gone. The count has to read 2, then 1, and
        // stay at 1; taking the extra end from B's link would bring it to 0.
        Rig rig;
        rig.manager->reportState(Bt::statePoweredOn);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        rig->peripheralManagerCentralDidConnect(*rig.manager, {centralB});
        for (int i = 0; i < 1000; ++i) {
            rig->peripheralManagerCentralDidConnect(*rig.manager, {centralA});
            QCOMPARE(rig->status(), Status::connected(2));
            rig->peripheralManagerCentralDidDisconnect(*rig.manager, {centralA});
            rig->peripheralManagerCentralDidDisconnect(*rig.manager, {centralA});
            QCOMPARE(rig->status(), Status::connected(1));
        }
        // The rounds bring about two thousand real changes of a link, and the list is exactly
        // full, neither grown past its limit nor left short.
        QCOMPARE(rig->recent().size(), Broadcaster::recentLimit);
        rig->peripheralManagerCentralDidDisconnect(*rig.manager, {centralB});
        QCOMPARE(rig->status(), Status::advertising());
    }

    // Approval is about the device, not the link: a question outlives the link that raised it.
    void aQuestionStaysAnswerableAfterItsLinkWentDown()
    {
        Rig rig;
        // Holding the prompt keeps the question open without an answer, which leaves time for the
        // link to go down in between. Trust then has to be granted to a device that is no longer
        // connected.
        rig.prompt->hold = true;
        rig->peripheralManagerCentralDidConnect(*rig.manager, {centralB});
        rig.write(centralB, "\x01");
        Rig::settle();
        QCOMPARE(rig.prompt->onScreen, 1);
        rig->peripheralManagerCentralDidDisconnect(*rig.manager, {centralB});
        QCOMPARE(rig.prompt->onScreen, 1);
        QCOMPARE(rig->approvals().pendingIdentifier(), std::optional<CentralId>(centralB));
        rig.prompt->answer(0);
        QVERIFY(rig->trustedCentrals().contains(centralB));
    }

    // ---- Extras ------------------------------------------------------------------------

    // The same gate as a command; the answer says whether the value was one at all.
    void extrasPassTheCommandsGate_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("lines"); // the intake's recent lines added, newest first
        QTest::addColumn<bool>("asksApproval");
        QTest::addColumn<int>("executed");
        // The result codes of the ATT protocol, as the remote receives them: 0x0d is an invalid
        // length and 0x13 a value that is not allowed. They are written as numbers so that a
        // change in the enum's values would fail here.
        const int ok = 0, length = 0x0d, notAllowed = 0x13;
        QTest::newRow("trusted black screen")
            << true << QByteArray("\x10") << ok << QStringList{"  收到 黑屏 · 注入 "} << false << 1;
        // A pointer move is the op 0x20 followed by two signed bytes. 0x03 is 3 and 0xfd is 253 −
        // 256 = −3, so this is a move by (3, −3).
        QTest::newRow("trusted pointer") << true << QByteArray("\x20\x03\xfd") << ok
                                         << QStringList{"  收到 激光笔 · 注入 "} << false << 1;
        // The op is known but one of its two distances is missing, so the answer is about the
        // length and not about the value.
        QTest::newRow("trusted, pointer short")
            << true << QByteArray("\x20\x03") << length << QStringList() << false << 0;
        // Command bytes do not count on this characteristic, even from a trusted remote. Without
        // this rule one byte would have a meaning on both.
        QTest::newRow("trusted, a command byte")
            << true << QByteArray("\x01") << notAllowed << QStringList() << false << 0;
        // The answer depends on the value alone: a device that is not trusted gets the same
        // success as a trusted one, although nothing is carried out for it.
        QTest::newRow("untrusted white screen")
            << false << QByteArray("\x11") << ok << QStringList{"  已忽略未确认设备 A1B2 的 白屏"} << true << 0;
        QTest::newRow("untrusted pointer") << false << QByteArray("\x20\x7f\x7f") << ok
                                           << QStringList{"  已忽略未确认设备 A1B2 的 激光笔"} << true << 0;
        // Not a value of ours: refused before anyone is asked, as a bad command byte is ignored.
        QTest::newRow("untrusted, empty") << false << QByteArray() << length << QStringList() << false << 0;
        QTest::newRow("untrusted, unknown op")
            << false << QByteArray("\x3f") << notAllowed << QStringList() << false << 0;
    }
    // Works like the test for commands, but here the answer differs from row to row, and the list
    // of commands has to stay empty whatever the extra was.
    void extrasPassTheCommandsGate()
    {
        QFETCH(bool, trusted);
        QFETCH(QByteArray, value);
        QFETCH(int, answer);
        QFETCH(QStringList, lines);
        QFETCH(bool, asksApproval);
        QFETCH(int, executed);
        Rig rig;
        if (trusted)
            trust(rig, centralA);
        Bt::AttResult result = Bt::AttResult::success;
        const QStringList added = intakeLinesAddedBy(rig, [&] { result = rig.writeExtra(centralA, value); });

        QCOMPARE(int(result), answer);
        QCOMPARE(rig.extras.size(), executed);
        QVERIFY(rig.executed.isEmpty());
        QCOMPARE(added.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(added[i].startsWith(lines[i]), qPrintable(added[i]));
        const int asked = int(rig.prompt->questions.size());
        Rig::settle();
        QCOMPARE(int(rig.prompt->questions.size()) - asked, asksApproval ? 1 : 0);
    }

    // Trust and refusal belong to the device and not to the characteristic it wrote to. The first
    // half refuses B through an extra and then tries both characteristics; the second half allows
    // A through an extra and uses both.
    void aRefusedCentralStaysIgnoredOnBothCharacteristics()
    {
        Rig rig;
        // Answer 1 is the second button, the refusal. The writes that follow it must raise no
        // second question.
        rig.prompt->answers.push_back(1);
        rig.writeExtra(centralB, QByteArray("\x10"));
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 1);
        rig.writeExtra(centralB, QByteArray("\x20\x10\x10"));
        rig.write(centralB, QByteArray("\x01"));
        Rig::settle();
        QCOMPARE(rig.prompt->questions.size(), 1);
        QVERIFY(rig.extras.isEmpty());
        QVERIFY(rig.executed.isEmpty());

        // Asked about through extras, allowed: both characteristics then act.
        rig.prompt->answers.push_back(0);
        // This write raises the question and is dropped; approval does not carry it out
        // afterwards. That is why the list at the end holds just the extra sent after the answer,
        // 0x13, and not 0x12.
        rig.writeExtra(centralA, QByteArray("\x12"));
        QVERIFY(rig.extras.isEmpty());
        Rig::settle();
        rig.writeExtra(centralA, QByteArray("\x13"));
        rig.write(centralA, QByteArray("\x02"));
        QCOMPARE(rig.extras, QList<RemoteExtra>{RemoteExtra::key(RemoteExtra::lastSlide)});
        QCOMPARE(rig.executed, QList<RemoteCommand>{RemoteCommand::previous});
    }

    // Any device in range can send these as fast as the link allows.
    void aFloodOfPointerMovesIsOneLineAndEachRefusalIsLoggedOnce()
    {
        Rig rig;
        trust(rig, centralA);
        // Taken after trust(), whose own lines are already in the list. The ten thousand moves
        // below then have to share a single new line, while every one of them still reaches the
        // receiver: folding concerns the display only.
        const int before = int(rig->recent().size());
        for (int i = 0; i < 10000; ++i)
            rig.writeExtra(centralA, QByteArray("\x20\x01\xff"));
        QCOMPARE(rig.extras.size(), 10000);
        // 0x01 is 1 and 0xff is 255 − 256 = −1.
        QCOMPARE(rig.extras.last(), RemoteExtra::move(1, -1));
        QCOMPARE(rig->recent().size() - before, 1);
        // A stranger's pointer: one line, one question.
        for (int i = 0; i < 10000; ++i)
            rig.writeExtra(centralB, QByteArray("\x20\x01\xff"));
        Rig::settle();
        QCOMPARE(rig.extras.size(), 10000);
        // One question came from trust() and one from the stranger, however often it wrote.
        QCOMPARE(rig.prompt->questions.size(), 2);

        // Each round makes three refusals: the right op with a wrong length from A, an unknown op
        // from B, and an empty value from an address made up anew. A and B repeat themselves and
        // get one line each, showing the length and the first bytes. The made-up addresses never
        // repeat, so only the overall limit stops them, and the lines of A and B count towards it.
        // A and B write first in the round, so theirs are in before the limit is reached.
        const QStringList logged = rig.log.linesAddedBy([&] {
            for (int i = 0; i < 1000; ++i) {
                rig.writeExtra(centralA, QByteArray(512, '\x20'));
                rig.writeExtra(centralB, QByteArray("\x99"));
                rig.writeExtra(QUuid::createUuid(), QByteArray());
            }
        });
        QCOMPARE(logged.filter(QStringLiteral("extras 拒绝  设备 A1B2  512 字节  20 20 20 20")).size(), 1);
        QCOMPARE(logged.filter(QStringLiteral("extras 拒绝  设备 9F3A  1 字节  99")).size(), 1);
        // Invented addresses are logged up to a limit, not one line each.
        QCOMPARE(logged.size(), Broadcaster::refusalLogLimit);
    }

    // ---- The computer's own pairing ---------------------------------------------------

    // Pairing makes a device the computer's own, and one offering a keyboard service can then
    // type: the panel advises it only for a device the user approved or is being asked about,
    // and says so plainly for the latter. A stranger gets no word on screen and one log line.
    void pairingAdviceOnlyForOwnDevices_data()
    {
        // Each row is a device, the service it offers, the pairing events about it in order, and
        // what is left on screen and in the log afterwards.
        QTest::addColumn<Who>("who");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QList<Pairing>>("events");
        QTest::addColumn<QString>("noteHas"); // in the last note; empty: none is ever shown
        QTest::addColumn<bool>("noteStays");  // the last note is still up at the end
        QTest::addColumn<int>("logLines");
        QTest::addColumn<bool>("pairedLine");

        // Fifty attempts that end without an answer, a hundred events in all. Reported one by one
        // they would make a hundred log lines; an approved device is held to its limit per device
        // and a stranger to one.
        const QList<Pairing> flaps = [] {
            QList<Pairing> list;
            for (int i = 0; i < 50; ++i)
                list << Pairing::asked << Pairing::unanswered;
            return list;
        }();
        const QString battery = QStringLiteral("0x180F"), hid = QStringLiteral("0x1812");
        QTest::newRow("approved, battery") << Who::approved << battery << QList<Pairing>{Pairing::asked}
                                           << QStringLiteral("30 秒") << true << 1 << false;
        // The second event replaces the advice. The note about waiting 30 seconds gives way to the
        // one naming the setting to change, and the log has one line for each of the two events.
        QTest::newRow("approved, HID, unanswered")
            << Who::approved << hid << QList<Pairing>{Pairing::asked, Pairing::unanswered}
            << QStringLiteral("ReverseServiceDiscovery") << true << 2 << false;
        // Once pairing is complete the note has to go. With noteStays false the test checks only
        // that it is empty, so the text in this row is not compared.
        QTest::newRow("approved, paired")
            << Who::approved << battery << QList<Pairing>{Pairing::asked, Pairing::completed} << QStringLiteral("30 秒")
            << false << 2 << true;
        // A device cannot make its own log lines endless by coming and going.
        QTest::newRow("approved, flapping")
            << Who::approved << hid << flaps << QStringLiteral("ReverseServiceDiscovery") << true
            << Broadcaster::deviceLineLimits.perDevice << false;
        QTest::newRow("being asked, HID") << Who::beingAsked << hid << QList<Pairing>{Pairing::asked}
                                          << QStringLiteral("提供键盘服务的设备从此可以打字") << true << 1 << false;
        QTest::newRow("stranger, battery")
            << Who::stranger << battery << QList<Pairing>{Pairing::asked} << QString() << false << 1 << false;
        // Even a completed pairing earns a stranger no second log line and no line in the recent
        // list.
        QTest::newRow("stranger, HID, paired")
            << Who::stranger << hid << QList<Pairing>{Pairing::asked, Pairing::completed} << QString() << false << 1
            << false;
        QTest::newRow("stranger, flapping") << Who::stranger << hid << flaps << QString() << false << 1 << false;
    }

    // Sets up the device's standing first, then reports the events and checks the log, the note
    // and the recent list.
    void pairingAdviceOnlyForOwnDevices()
    {
        QFETCH(Who, who);
        QFETCH(QString, service);
        QFETCH(QList<Pairing>, events);
        QFETCH(QString, noteHas);
        QFETCH(bool, noteStays);
        QFETCH(int, logLines);
        QFETCH(bool, pairedLine);

        Rig rig;
        // B serves for two cases. It is being asked about once it has written and its question is
        // held open; it is a stranger when it has never written.
        const QUuid central = who == Who::approved ? centralA : centralB;
        if (who == Who::approved)
            trust(rig, centralA);
        if (who == Who::beingAsked) {
            rig.prompt->hold = true;
            rig.write(centralB, QByteArray("\x01"));
            Rig::settle();
            QCOMPARE(rig.prompt->onScreen, 1);
        }
        const QStringList recentBefore = rig->recent();
        // Created after the set-up, so that only changes caused by the pairing events are counted.
        QSignalSpy notes(rig.broadcaster.get(), &Broadcaster::systemPairingNoteChanged);
        const QStringList logged = rig.log.linesAddedBy([&] {
            for (const Pairing event : std::as_const(events))
                rig->peripheralManagerCentralSystemPairing(*rig.manager, Bt::Central{central}, event, service);
        });

        const QString label = shortLabel(centralIdentifierString(central));
        QCOMPARE(logged.size(), logLines);
        for (const QString &line : logged)
            QVERIFY2(line.startsWith(QStringLiteral("系统配对  设备 ") + label), qPrintable(line));
        // The log may name the stranger as not approved but must not carry the advice to confirm
        // the pairing, since that line is all that is said about it.
        if (who == Who::stranger) {
            QVERIFY2(logged.first().contains(QStringLiteral("未确认的设备")), qPrintable(logged.first()));
            QVERIFY(!logged.first().contains(QStringLiteral("确认配对")));
            // Nothing on screen: with no change before, none could be held back for later.
            QCOMPARE(notes.count(), 0);
            QCOMPARE(rig->systemPairingNote(), QString());
            QCOMPARE(rig->recent(), recentBefore);
            return;
        }
        // The newest note is shown once the hold after the first is over.
        QVERIFY(notes.count() >= 1);
        // The first note shows at once and a later one waits for the hold to end, so the end state
        // may take one hold to appear. The limit of three holds leaves room for a slow machine. In
        // the flapping row the last event is an unanswered one, and its note is the one that has
        // to be left.
        QTRY_VERIFY_WITH_TIMEOUT(noteStays ? rig->systemPairingNote().contains(noteHas)
                                           : rig->systemPairingNote().isEmpty(),
                                 Broadcaster::noteHoldMs * 3);
        if (noteStays)
            QVERIFY2(rig->systemPairingNote().contains(label), qPrintable(rig->systemPairingNote()));
        // The newest recent line tells of the pairing only when it was completed. In the other
        // rows the newest line is still the one the set-up left, so the list is not empty here.
        QCOMPARE(rig->recent().first().contains(QStringLiteral("已与本机配对")), pairedLine);
    }

    // A storm of pairing news about the user's own remote changes the note once, then once more
    // when the hold is over, showing the newest; then it rests.
    void noteChangesAtMostOncePerHold()
    {
        // Sends 400 events well within one hold. The first shows its note at once; the others may
        // only replace what is to be shown next.
        Rig rig;
        trust(rig, centralA);
        QSignalSpy notes(rig.broadcaster.get(), &Broadcaster::systemPairingNoteChanged);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 200; ++i) {
            rig->peripheralManagerCentralSystemPairing(*rig.manager, Bt::Central{centralA}, Pairing::asked,
                                                       QStringLiteral("0x180F"));
            // The last round has i = 199, an odd number, so the final event is an unanswered one.
            // Its note is what has to appear after the hold, whatever the rounds before it said.
            rig->peripheralManagerCentralSystemPairing(*rig.manager, Bt::Central{centralA},
                                                       i % 2 ? Pairing::unanswered : Pairing::notNeeded,
                                                       QStringLiteral("0x180F"));
        }
        QCOMPARE(notes.count(), 1);
        QVERIFY(rig->systemPairingNote().contains(QStringLiteral("30 秒")));
        QTRY_COMPARE_WITH_TIMEOUT(notes.count(), 2, Broadcaster::noteHoldMs * 3);
        // Proves that the second change waited for the hold. The 50 ms allow for a timer that
        // fires slightly early, which Qt's timers may do.
        QVERIFY2(clock.elapsed() >= Broadcaster::noteHoldMs - 50, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(rig->systemPairingNote().contains(QStringLiteral("ReverseServiceDiscovery")));
        // Waits for another whole hold and a little more, so that a third change still on its way
        // would be seen.
        QTest::qWait(Broadcaster::noteHoldMs + 500);
        QCOMPARE(notes.count(), 2);
    }

    // Strangers writing keys and pointer moves by the hundred leave one folded line each, and no
    // more than two of them: the approved remote's lines stay in view.
    void strangersAreFoldedAndLeaveTheOwnRemoteInView()
    {
        // The remote's three lines are taken down before the strangers begin. Afterwards they must
        // still be there word for word, so they may be neither pushed out nor folded.
        Rig rig;
        trust(rig, centralA);
        for (const char *command : {"\x01", "\x02", "\x01"})
            rig.write(centralA, QByteArray(command));
        const QStringList own = rig->recent().filter(QStringLiteral("收到"));
        QCOMPARE(own.size(), 3);

        rig.prompt->hold = true; // the first stranger's question stays up; the others wait
        const QUuid strangerC{QStringLiteral("{c0c0c0c0-0000-4000-8000-0000000000cc}")};
        const QUuid strangerD{QStringLiteral("{d0d0d0d0-0000-4000-8000-0000000000dd}")};
        // Each stranger sends 312 writes, twelve keys and then 300 moves. Unfolded, the first few
        // of these would already have filled the list.
        for (const QUuid &stranger : {centralB, strangerC, strangerD}) {
            for (int i = 0; i < 12; ++i)
                rig.writeExtra(stranger, QByteArray("\x10"));
            for (int i = 0; i < 300; ++i)
                rig.writeExtra(stranger, QByteArray("\x20\x05\x05"));
            Rig::settle();
        }
        QVERIFY(rig.extras.isEmpty());
        const QStringList recent = rig->recent();
        for (const QString &line : own)
            QVERIFY2(recent.contains(line), qPrintable(recent.join(QLatin1Char('\n'))));
        const auto about = [&](const QUuid &id) {
            return recent.filter(shortLabel(centralIdentifierString(id))).size();
        };
        // B was the first of the three and its line had to give way, since strangers may hold two
        // lines at a time. That its question is still open does not keep the line. The filter
        // covers the gate's lines too, so a request and the ignored writes of a device have to
        // share one line.
        QCOMPARE(about(centralB), 0);
        QCOMPARE(about(strangerC), 1);
        QCOMPARE(about(strangerD), 1);
        // The newest stranger's line counts what it shows: twelve keys (its pointer moves go on
        // a burst already shown).
        const QString newest = recent.filter(shortLabel(centralIdentifierString(strangerD))).constFirst();
        QVERIFY2(newest.contains(QStringLiteral("（共 12 次）")), qPrintable(newest));
        QVERIFY(recent.size() <= Broadcaster::recentLimit);
    }

    // ---- Lifecycle ----------------------------------------------------------------------

    // Every way the set-up can be dead reads as not ready, with its own reason and something
    // to do; powered on is still not ready until the advertisement is in.
    void stateReports_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hintMentions");
        QTest::newRow("bluetoothd absent") << int(Bt::stateUnknown) << "蓝牙服务没有运行"
                                           << "systemctl";
        QTest::newRow("bluetoothd restarting") << int(Bt::stateResetting) << "蓝牙服务没有运行"
                                               << "systemctl";
        QTest::newRow("no LE peripheral role") << int(Bt::stateUnsupported) << "蓝牙不可用"
                                               << "BLE";
        QTest::newRow("refused") << int(Bt::stateUnauthorized) << "蓝牙权限被拒绝"
                                 << "/etc/dbus-1/system.d/";
        QTest::newRow("off") << int(Bt::statePoweredOff) << "蓝牙未开"
                             << "bluetoothctl power on";
        QTest::newRow("no system bus") << int(Bt::stateNoSystemBus) << "连不上系统总线"
                                       << "D-Bus";
        QTest::newRow("no adapter") << int(Bt::stateNoAdapter) << "没有蓝牙适配器"
                                    << "rfkill";
        // The one row with an empty hint: setting up is under way and there is nothing for the
        // user to do.
        QTest::newRow("on, not yet advertised") << int(Bt::statePoweredOn) << "正在准备蓝牙…"
                                                << "";
        // A state number the program does not know must not read as ready; it is treated like a
        // service that is not running.
        QTest::newRow("other") << 42 << "蓝牙服务没有运行"
                               << "systemctl";
    }
    void stateReports()
    {
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(QString, hintMentions);
        Rig rig;
        rig.manager->reportState(state);
        QCOMPARE(rig->status().text(), text);
        QVERIFY(!rig->status().isReady());
        QVERIFY2(rig->status().hint().contains(hintMentions), qPrintable(rig->status().hint()));
        // contains() is true for an empty text, so the check above proves nothing for a row
        // without a hint. This one requires the hint to be empty exactly when the row says so.
        QCOMPARE(rig->status().hint().isEmpty(), hintMentions.isEmpty());
        // Only the powered-on report may publish the service; in the other states nothing is
        // offered to the back end.
        QCOMPARE(rig.manager->services.size(), state == Bt::statePoweredOn ? 1 : 0);
    }

    // Follows one start from off to advertising. Being off makes no call to the back end. Each
    // powered-on report, a repeated one too, first removes what was published and then adds the
    // service, so that it is not there twice.
    void poweredOnPublishesTheServiceThenAdvertises()
    {
        Rig rig(QStringLiteral("Office Desk 2"));
        rig.manager->reportState(Bt::statePoweredOff);
        QCOMPARE(rig->status(), Status::bluetoothOff());
        rig.manager->reportState(Bt::statePoweredOn);
        rig.manager->reportState(Bt::statePoweredOn);
        QCOMPARE(rig.manager->calls,
                 QStringList({"removeAllServices", "addService", "removeAllServices", "addService"}));

        // A reference into the fake's list, so it is good only as long as no further service is
        // added.
        const Bt::Service &service = rig.manager->services.last();
        QCOMPARE(service.type, RemoteLink::service());
        QVERIFY(service.primary);
        QCOMPARE(service.characteristics.size(), 3);
        const Bt::Characteristic &command = service.characteristics[0];
        QCOMPARE(command.type, RemoteLink::command());
        // The property bits of GATT: 0x04 is write without response and 0x08 is write, together
        // 0x0C. The device info further down has 0x02, read, and is the one characteristic with a
        // fixed value.
        QCOMPARE(int(command.properties), 0x0C);
        QVERIFY(!command.value);
        const Bt::Characteristic &info = service.characteristics[1];
        QCOMPARE(info.type, RemoteLink::deviceInfo());
        QCOMPARE(int(info.properties), 0x02);
        // The computer's name is published without its spaces: Office Desk 2 becomes OfficeDesk2.
        QCOMPARE(info.value, std::optional<QByteArray>(QByteArrayLiteral("OfficeDesk2")));
        const Bt::Characteristic &extras = service.characteristics[2];
        QCOMPARE(extras.type, RemoteLink::extras());
        QCOMPARE(int(extras.properties), 0x0C);
        QVERIFY(!extras.value);

        // Not ready until the stack says the service and then the advertisement are in.
        QCOMPARE(rig->status(), Status::starting());
        // The back end's word that the service is in starts the advertisement, but the status must
        // not change yet: remotes can find the computer only once the advertisement has been
        // confirmed as well.
        rig->peripheralManagerDidAddService(*rig.manager, service, std::nullopt);
        QCOMPARE(rig->status(), Status::starting());
        QCOMPARE(rig.manager->advertisements.size(), 1);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        QCOMPARE(rig->status(), Status::advertising());
        // The advertised name is the same for every computer; the name given to the Rig appears
        // only in the device info.
        QCOMPARE(rig.manager->advertisements[0].localName, QStringLiteral("Flipmote"));
        QCOMPARE(rig.manager->advertisements[0].serviceUUIDs, QList<QUuid>{RemoteLink::service()});
    }

    void failedPublicationShowsTheReasonAndDoesNotAdvertise()
    {
        Rig rig;
        rig.manager->reportState(Bt::statePoweredOn);
        // Advertising follows from a successful answer to addService. With an error the chain ends
        // here, and the stack's own words are shown behind a short prefix.
        rig->peripheralManagerDidAddService(*rig.manager, rig.manager->services.last(),
                                            Bt::Error{QStringLiteral("Already Exists")});
        QCOMPARE(rig->status().text(), QStringLiteral("发布服务失败：Already Exists"));
        QVERIFY(!rig->status().hint().isEmpty());
        QVERIFY(rig.manager->advertisements.isEmpty());
    }

    // Another session in front of the seat: nothing published for it, nothing carried out,
    // no one asked; writes are answered as ever.
    void inTheBackgroundNothingIsServed()
    {
        Rig rig;
        trust(rig, centralA);
        rig.manager->reportState(Bt::statePoweredOn);
        // A copy, because the service is published again further down and the fake's list grows
        // then.
        const Bt::Service service = rig.manager->services.last();
        rig->peripheralManagerDidAddService(*rig.manager, service, std::nullopt);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        QCOMPARE(rig->status(), Status::advertising());
        rig.manager->calls.clear();

        rig->setInFront(false);
        // Both calls are made at once, without waiting to see whether the session comes back:
        // first the advertisement goes, then the service it points to.
        QCOMPARE(rig.manager->calls, QStringList({"stopAdvertising", "removeAllServices"}));
        QCOMPARE(rig->status(), Status::background());
        QVERIFY(!rig->status().isReady());
        QVERIFY(!rig->status().hint().isEmpty());

        // Values are judged as they are in front, so a remote cannot tell the difference: valid
        // ones are answered with success and 0x7f, which is no extra, is still refused. For the
        // trusted command a line says that it was not sent because the session is in the
        // background.
        QCOMPARE(rig.write(centralA, QByteArray("\x01")), Bt::AttResult::success);
        QCOMPARE(rig.writeExtra(centralA, QByteArray("\x20\x05\x05", 3)), Bt::AttResult::success);
        QCOMPARE(rig.writeExtra(centralA, QByteArray("\x7f")), Bt::AttResult::valueNotAllowed);
        QCOMPARE(rig.write(centralB, QByteArray("\x01")), Bt::AttResult::success);
        Rig::settle();
        QVERIFY(rig.executed.isEmpty());
        QVERIFY(rig.extras.isEmpty());
        QCOMPARE(rig.prompt->questions.size(), 1); // only the one that trusted centralA
        QVERIFY(bodies(rig->recent()).contains(QStringLiteral("  收到 下一页 · 未发出：会话在后台")));

        // What the stack says meanwhile publishes nothing, and late answers change nothing.
        rig.manager->reportState(Bt::statePoweredOn);
        rig->peripheralManagerDidAddService(*rig.manager, service, std::nullopt);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        // The link is counted even now, though the status goes on saying background. That is why
        // the status at the end of the test is one connection and not waiting.
        rig->peripheralManagerCentralDidConnect(*rig.manager, Bt::Central{centralA});
        QCOMPARE(rig.manager->calls, QStringList({"stopAdvertising", "removeAllServices"}));
        QCOMPARE(rig->status(), Status::background());

        // Back in front: writes count at once, the service returns once the session stayed.
        rig->setInFront(true);
        // Checked before the service is back: carrying out commands depends on the session being
        // in front and not on the publication, which waits until the session has stayed there for
        // a while.
        QCOMPARE(rig.write(centralA, QByteArray("\x01")), Bt::AttResult::success);
        QCOMPARE(rig.executed, QList<RemoteCommand>{RemoteCommand::next});
        QTRY_COMPARE_WITH_TIMEOUT(rig.manager->calls.count(QStringLiteral("addService")), 1, 5000);
        rig->peripheralManagerDidAddService(*rig.manager, service, std::nullopt);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        QCOMPARE(rig->status(), Status::connected(1));
    }

    void aFlappingSessionIsPublishedOncePerSettledState_data()
    {
        QTest::addColumn<bool>("endsInFront");
        QTest::newRow("ends in front") << true;
        QTest::newRow("ends behind") << false;
    }
    // Leaving takes effect at once, while coming back is published only after the session has
    // stayed in front for returnSettle. Switching back and forth must therefore withdraw the
    // service once and publish it at most once.
    void aFlappingSessionIsPublishedOncePerSettledState()
    {
        QFETCH(bool, endsInFront);
        Rig rig;
        rig.manager->reportState(Bt::statePoweredOn);
        rig->peripheralManagerDidAddService(*rig.manager, rig.manager->services.last(), std::nullopt);
        rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
        rig.manager->calls.clear();
        const qsizetype logged = rig.log.lines.size();

        // 100 changes, each a moment after the last, as logind reports a session switched back
        // and forth.
        for (int i = 0; i < 100; ++i) {
            // Even rounds leave and odd rounds come back, so the loop begins with leaving and
            // ends, at i = 99, in front. The case that ends behind needs one more change after it.
            rig->setInFront(i % 2 == 1 ? true : false);
            // The pause has to stay shorter than returnSettle. If it were longer, one of the
            // returns would settle and publish, and the counts below would not hold.
            QTest::qWait(2);
        }
        if (!endsInFront)
            rig->setInFront(false);
        QTest::qWait(int(Broadcaster::returnSettle.count()) * 3);

        const int published = endsInFront ? 1 : 0;
        // After the first change nothing is published any more, so the later ones find nothing to
        // stop.
        QCOMPARE(rig.manager->calls.count(QStringLiteral("stopAdvertising")), 1);
        QCOMPARE(rig.manager->calls.count(QStringLiteral("addService")), published);
        QCOMPARE(rig->inFront(), endsInFront);
        // The service has been handed to the back end but the fake does not answer by itself, so
        // the status is still starting. The two callbacks below give the answers, and just one
        // advertisement may follow.
        QCOMPARE(rig->status(), endsInFront ? Status::starting() : Status::background());
        // One line for leaving and one for coming back, not one per change.
        QCOMPARE(rig.log.lines.size() - logged, qsizetype(1 + published));
        if (endsInFront) {
            rig->peripheralManagerDidAddService(*rig.manager, rig.manager->services.last(), std::nullopt);
            rig->peripheralManagerDidStartAdvertising(*rig.manager, std::nullopt);
            QCOMPARE(rig->status(), Status::advertising());
            QCOMPARE(rig.manager->calls.count(QStringLiteral("startAdvertising")), 1);
        }
    }

    void refusedAdvertisementIsNotReady()
    {
        Rig rig;
        rig.manager->reportState(Bt::statePoweredOn);
        rig->peripheralManagerDidAddService(*rig.manager, rig.manager->services.last(), std::nullopt);
        // The service is already in at this point, but without an advertisement remotes cannot
        // find the computer, so the status must show the reason and not read as ready.
        rig->peripheralManagerDidStartAdvertising(*rig.manager,
                                                  Bt::Error{QStringLiteral("Maximum advertisements reached")});
        QCOMPARE(rig->status().text(), QStringLiteral("无法广播：Maximum advertisements reached"));
        QVERIFY(!rig->status().isReady());
    }
};

// Runs without a GUI but with an event loop, which the questions, the note's hold and the return
// of the session depend on. The moc file is included below because the Q_OBJECT class is defined
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBroadcaster)
#include "test_broadcaster.moc"
