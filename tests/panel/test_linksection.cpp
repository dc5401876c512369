// The low-latency switch as the panel shows it: a click asks for the change and the box follows
// what holds, not what was clicked; the state line says what the adapter has or why not.
#include "fakes/fakelinkrange.h"
#include "fakes/recordinglog.h"
#include "panel/linksection.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>

class TestLinkSection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }

    void switchFollowsWhatHolds()
    {
        FakeLinkRangeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        LinkSection section(link);
        auto *box = section.findChild<QCheckBox *>(QStringLiteral("lowLatency"));
        auto *phones = section.findChild<QComboBox *>(QStringLiteral("lowLatencyPhones"));
        auto *state = section.findChild<QLabel *>(QStringLiteral("lowLatencyState"));
        QVERIFY(box && phones && state);
        QVERIFY(!box->isChecked());
        QVERIFY(state->text().contains(QStringLiteral("30\u201350 ms")));

        box->click();
        QCOMPARE(system.calls, QStringList{"hci0 fast"});
        // While the helper runs (it may be waiting for a password) nothing can be clicked twice.
        QVERIFY(!box->isEnabled() && !phones->isEnabled());
        system.answer();
        QVERIFY(box->isChecked() && box->isEnabled());
        QVERIFY(state->text().contains(QStringLiteral("7.5\u201315 ms")));

        // The other phone family while on: the range changes at once.
        phones->setCurrentIndex(phones->findData(int(LinkTuning::Choice::apple)));
        emit phones->activated(phones->currentIndex());
        QCOMPARE(system.calls.last(), QStringLiteral("hci0 apple"));
        system.answer();
        QVERIFY(state->text().contains(QStringLiteral("15 ms")));

        // Off, refused: the box stays on, as the range does, and the line says why.
        box->click();
        QCOMPARE(system.calls.last(), QStringLiteral("hci0 restore"));
        system.answer(LinkRangeSystem::Outcome::denied);
        QVERIFY(box->isChecked());
        QCOMPARE(state->text(), link.problem());
        QVERIFY(state->text().contains(QStringLiteral("15 ms")));
    }

    void failedTurnOnLeavesTheBoxOff()
    {
        FakeLinkRangeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.adapterReady(QStringLiteral("hci0"));
        LinkSection section(link);
        auto *box = section.findChild<QCheckBox *>(QStringLiteral("lowLatency"));
        auto *state = section.findChild<QLabel *>(QStringLiteral("lowLatencyState"));
        box->click();
        system.answer(LinkRangeSystem::Outcome::notInstalled);
        QVERIFY(!box->isChecked());
        QVERIFY(state->isVisibleTo(&section));
        QCOMPARE(state->text(), link.problem());
        QCOMPARE(system.range, std::optional<LinkRange>({24, 40}));
    }

    void everyStateHasItsLine()
    {
        FakeLinkRangeSystem system;
        RecordingLog log;
        LinkTuning link(system, log);
        link.restore(LinkTuning::Choice::fast, std::nullopt);
        const QString waiting = LinkSection::stateText(link);
        link.adapterReady(QStringLiteral("hci0"));
        const QString applying = LinkSection::stateText(link);
        system.answer();
        const QString on = LinkSection::stateText(link);
        const QStringList lines{waiting, applying, on};
        for (const QString &line : lines)
            QVERIFY(!line.isEmpty());
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), 3);
    }
};

QTEST_MAIN(TestLinkSection)
#include "test_linksection.moc"
