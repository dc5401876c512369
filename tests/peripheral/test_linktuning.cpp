// The low-latency switch against a stand-in system that holds one adapter's range and answers
// each change when the test says so, as a helper behind an authorisation dialog would.
#include "fakes/fakelinkrange.h"
#include "fakes/recordinglog.h"
#include "peripheral/linktuning.h"

#include <QSet>
#include <QSignalSpy>
#include <QTest>

namespace {

using FakeSystem = FakeLinkRangeSystem;
using Choice = LinkTuning::Choice;
using State = LinkTuning::State;

} // namespace

Q_DECLARE_METATYPE(LinkRange)
Q_DECLARE_METATYPE(std::optional<LinkRange>)

class TestLinkTuning : public QObject
{
    Q_OBJECT

private slots:
    void onAndOffPutBackWhatWasThere()
    {
        FakeSystem system;
        RecordingLog log;
        system.range = LinkRange{16, 32}; // a user's own main.conf, say
        LinkTuning link(system, log);
        QSignalSpy kept(&link, &LinkTuning::choiceChanged);
        link.adapterReady(QStringLiteral("hci0"));
        QCOMPARE(link.state(), State::off);
        QVERIFY(system.calls.isEmpty());

        link.choose(Choice::fast);
        QCOMPARE(link.state(), State::applying);
        QCOMPARE(system.calls, QStringList{"hci0 fast"});
        QCOMPARE(link.saved(), std::optional<LinkRange>({16, 32}));
        system.answer();
        QCOMPARE(link.state(), State::on);
        QCOMPARE(link.current(), std::optional<LinkRange>({6, 12}));

        // Another phone family: the saved range stays the system's, not our fast one.
        link.choose(Choice::apple);
        system.answer();
        QCOMPARE(system.range, std::optional<LinkRange>({12, 12}));
        QCOMPARE(link.saved(), std::optional<LinkRange>({16, 32}));

        link.choose(Choice::off);
        QCOMPARE(system.calls.last(), QStringLiteral("hci0 restore"));
        system.answer();
        QCOMPARE(link.state(), State::off);
        QCOMPARE(system.range, std::optional<LinkRange>({16, 32}));
        QVERIFY(!link.saved());
        QVERIFY(kept.size() >= 3);
        QCOMPARE(link.choice(), Choice::off);
    }

    void failuresSayWhatAndLeaveTheSwitchOff_data()
    {
        QTest::addColumn<int>("outcome");
        using O = LinkRangeSystem::Outcome;
        for (const auto &[name, outcome] : {std::pair{"not installed", O::notInstalled},
                                            std::pair{"no pkexec", O::noPkexec}, std::pair{"no polkit", O::noPolkit},
                                            std::pair{"denied", O::denied}, std::pair{"adapter gone", O::noAdapter},
                                            std::pair{"old kernel", O::unsupported}, std::pair{"other", O::failed}})
            QTest::newRow(name) << int(outcome);
    }
    void failuresSayWhatAndLeaveTheSwitchOff()
    {
        QFETCH(int, outcome);
        FakeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        link.choose(Choice::fast);
        system.answer(LinkRangeSystem::Outcome(outcome), QStringLiteral("the helper's words"));
        QCOMPARE(link.state(), State::failed);
        QCOMPARE(link.choice(), Choice::off);
        QVERIFY(!link.problem().isEmpty());
        if (outcome == int(LinkRangeSystem::Outcome::failed))
            QVERIFY(link.problem().contains(QStringLiteral("the helper's words")));
        QCOMPARE(system.range, std::optional<LinkRange>({24, 40}));
        // The log keeps what was tried and how it ended, for whoever reads it later.
        QVERIFY(log.lines.first().contains(QStringLiteral("hci0 set fast")));
        QVERIFY(log.lines.last().contains(QStringLiteral("failed: the helper's words")));
        // Trying again is one click, and works when the cause is gone.
        link.choose(Choice::fast);
        system.answer();
        QCOMPARE(link.state(), State::on);
        QVERIFY(link.problem().isEmpty());
    }

    // Each cause reads differently: "not authorised" for a polkit that was never reached sent
    // users looking for a password prompt that could not come.
    void eachFailureSaysItsOwnCause()
    {
        using O = LinkRangeSystem::Outcome;
        QSet<QString> problems;
        const QList<O> causes{O::notInstalled, O::noPkexec, O::noPolkit, O::denied, O::noAdapter, O::unsupported};
        for (const O outcome : causes) {
            FakeSystem system;
            RecordingLog log;
            LinkTuning link(system, log);
            link.adapterReady(QStringLiteral("hci0"));
            link.choose(Choice::fast);
            system.answer(outcome, QStringLiteral("the helper's words"));
            problems.insert(link.problem());
        }
        QCOMPARE(problems.size(), causes.size());
    }

    void aRefusedTurnOffKeepsTheSwitchOnAndSaysSo()
    {
        FakeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        link.choose(Choice::fast);
        system.answer();
        link.choose(Choice::off);
        system.answer(LinkRangeSystem::Outcome::denied);
        // The adapter still has the short range: the switch says so rather than what was clicked.
        QCOMPARE(link.choice(), Choice::fast);
        QCOMPARE(link.state(), State::failed);
        QVERIFY(link.problem().contains(QStringLiteral("7.5\u201315 ms")));
        QCOMPARE(link.saved(), std::optional<LinkRange>({24, 40}));
        link.choose(Choice::off);
        system.answer();
        QCOMPARE(link.state(), State::off);
        QCOMPARE(system.range, std::optional<LinkRange>({24, 40}));
    }

    void theChoiceComesBackWithTheAdapter()
    {
        FakeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        // Kept from the last run: nothing happens before an adapter is ready.
        link.restore(Choice::fast, LinkRange{24, 40});
        QCOMPARE(link.state(), State::waiting);
        link.adapterReady(QStringLiteral("hci0"));
        QCOMPARE(system.calls, QStringList{"hci0 fast"});
        system.answer();
        QCOMPARE(link.state(), State::on);

        // bluetoothd restarted: the kernel kept the range, so nobody is asked.
        link.adapterReady(QStringLiteral("hci0"));
        QCOMPARE(system.calls.size(), 1);
        QCOMPARE(link.state(), State::on);

        // The adapter was unplugged and came back with the kernel's default.
        system.range = LinkRange{24, 40};
        link.adapterReady(QStringLiteral("hci0"));
        QCOMPARE(system.calls.size(), 2);
        // Failing on the way back keeps the user's choice for the next time.
        system.answer(LinkRangeSystem::Outcome::noAdapter);
        QCOMPARE(link.state(), State::failed);
        QCOMPARE(link.choice(), Choice::fast);
        link.adapterReady(QStringLiteral("hci0"));
        system.answer();
        QCOMPARE(link.state(), State::on);
    }

    void aFloodOfClicksRunsOneChangeAtATime()
    {
        FakeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        for (int i = 0; i < 1000; ++i)
            link.choose(i % 3 == 0 ? Choice::fast : (i % 3 == 1 ? Choice::apple : Choice::off));
        // The last click was i = 999: fast. Whatever ran meanwhile, only one at a time, and the
        // adapter ends where the last click said.
        QCOMPARE(system.calls.size(), 1);
        while (system.running > 0)
            system.answer();
        QCOMPARE(system.mostAtOnce, 1);
        QVERIFY(system.calls.size() <= 3);
        QCOMPARE(link.choice(), Choice::fast);
        QCOMPARE(link.state(), State::on);
        QCOMPARE(system.range, std::optional<LinkRange>({6, 12}));
    }

    void nothingToPutBackWhenTheRangeWasUnreadable()
    {
        FakeSystem system;
        RecordingLog log;
        system.adapterThere = false;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        link.choose(Choice::fast);
        system.answer(LinkRangeSystem::Outcome::noAdapter);
        QVERIFY(!link.saved());
        link.choose(Choice::off);
        QCOMPARE(system.calls.size(), 1); // no restore of a range nobody read
        QCOMPARE(link.state(), State::off);
    }

    // A range saved in the user's folder only says that one of ours may be there to undo: the
    // helper is never told a range, and anything else the adapter has is the system's own.
    void onlyOurOwnRangeIsPutBack_data()
    {
        QTest::addColumn<LinkRange>("adapter");
        QTest::addColumn<bool>("putBack");
        QTest::newRow("the kernel's default") << LinkRange{24, 40} << false;
        QTest::newRow("a user's own") << LinkRange{16, 32} << false;
        QTest::newRow("our fast range") << LinkTuning::rangeOf(Choice::fast) << true;
        QTest::newRow("our range for iPhones") << LinkTuning::rangeOf(Choice::apple) << true;
    }
    void onlyOurOwnRangeIsPutBack()
    {
        QFETCH(LinkRange, adapter);
        QFETCH(bool, putBack);
        FakeSystem system;
        RecordingLog log;
        system.range = adapter;
        LinkTuning link(system, log);
        link.restore(Choice::off, LinkRange{3200, 3200});
        link.adapterReady(QStringLiteral("hci0"));
        QCOMPARE(system.calls, putBack ? QStringList{"hci0 restore"} : QStringList());
        if (putBack) {
            system.answer();
            QCOMPARE(link.state(), State::off);
            QCOMPARE(system.range, std::optional<LinkRange>({24, 40}));
        } else {
            QCOMPARE(link.state(), State::off);
            QVERIFY(!link.saved());
            QCOMPARE(system.range, std::optional<LinkRange>(adapter));
        }
    }

    // The helper may say it is done while the adapter has another range (a pkexec that is not
    // what it seems, a kernel that kept its own): the switch is on only when the range read back
    // is the one chosen.
    void theSwitchIsOnOnlyWhenTheRangeReadsBack_data()
    {
        QTest::addColumn<std::optional<LinkRange>>("readBack");
        QTest::addColumn<bool>("on");
        QTest::newRow("the fast range") << std::optional<LinkRange>(LinkTuning::rangeOf(Choice::fast)) << true;
        QTest::newRow("30-50 ms") << std::optional<LinkRange>(LinkRange{24, 40}) << false;
        QTest::newRow("unreadable") << std::optional<LinkRange>() << false;
    }
    void theSwitchIsOnOnlyWhenTheRangeReadsBack()
    {
        QFETCH(std::optional<LinkRange>, readBack);
        QFETCH(bool, on);
        FakeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        link.choose(Choice::fast);
        system.pending = readBack;
        system.answer();
        QCOMPARE(link.state(), on ? State::on : State::failed);
        QCOMPARE(link.choice(), on ? Choice::fast : Choice::off);
        if (!on) {
            QVERIFY2(link.problem().contains(readBack ? readBack->text() : QStringLiteral("未知")),
                     qPrintable(link.problem()));
            QVERIFY(log.lines.last().contains(QStringLiteral("fast failed")));
        }
    }

    void rangeTexts()
    {
        QCOMPARE(LinkRange({6, 12}).text(), QStringLiteral("7.5\u201315 ms"));
        QCOMPARE(LinkRange({12, 12}).text(), QStringLiteral("15 ms"));
        QCOMPARE(LinkRange({9, 24}).text(), QStringLiteral("11.25\u201330 ms"));
        for (const Choice choice : {Choice::off, Choice::fast, Choice::apple})
            QCOMPARE(LinkTuning::choiceNamed(LinkTuning::nameOf(choice)), choice);
        QCOMPARE(LinkTuning::choiceNamed(QStringLiteral("turbo")), Choice::off);
    }
};

QTEST_GUILESS_MAIN(TestLinkTuning)
#include "test_linktuning.moc"
