#include "diag/linebudget.h"
#include "fakes/recordinglog.h"

#include <QRegularExpression>
#include <QtTest>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The number of lines the budget's reports say it held back.
qint64 heldBackIn(const QStringList &lines)
{
    static const QRegularExpression report(QStringLiteral("^日志限额  略去 (\\d+) 行"));
    qint64 held = 0;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = report.match(line);
        if (match.hasMatch())
            held += match.captured(1).toLongLong();
    }
    return held;
}

} // namespace

class TestLineBudget : public QObject
{
    Q_OBJECT

private slots:
    // A storm from many devices over many periods: per period no more than the total share plus
    // one report; every line is either written or counted in a report, none lost silently.
    void stormIsBoundedAndAccountedFor()
    {
        RecordingLog log;
        Clock::time_point now{};
        const Diag::LineBudget::Limits limits{6, 60, 60s, 256};
        constexpr int lines = 5000, devices = 200;
        {
            Diag::LineBudget budget(log, limits, [&] { return now; });
            for (int i = 0; i < lines; ++i) {
                budget.write(QStringLiteral("dev%1").arg(i % devices), QStringLiteral("line %1").arg(i));
                now += 100ms; // 5,000 lines over 500 s: 9 periods
            }
        }
        const qsizetype reports = log.lines.count() - log.lines.filter(QStringLiteral("line ")).size();
        const qsizetype written = log.lines.size() - reports;
        QVERIFY2(written <= 9 * limits.total, qPrintable(QString::number(written)));
        QVERIFY2(reports <= 9 + 1, qPrintable(QString::number(reports)));
        QVERIFY(written > 0);
        QCOMPARE(written + heldBackIn(log.lines), lines);
    }

    // One noisy device uses up its own share only: a quiet one is still heard, and the noisy one
    // again in the next period, after the line that says what was held back.
    void noisyDeviceDoesNotSilenceOthers()
    {
        RecordingLog log;
        Clock::time_point now{};
        Diag::LineBudget budget(log, {3, 60, 60s, 256}, [&] { return now; });
        for (int i = 0; i < 50; ++i)
            budget.write(QStringLiteral("noisy"), QStringLiteral("noisy %1").arg(i));
        QCOMPARE(log.lines,
                 (QStringList{QStringLiteral("noisy 0"), QStringLiteral("noisy 1"), QStringLiteral("noisy 2")}));
        QVERIFY(!budget.write(QStringLiteral("noisy"), QStringLiteral("noisy 50")));

        QVERIFY(budget.write(QStringLiteral("quiet"), QStringLiteral("quiet 0")));
        QCOMPARE(log.lines.size(), 5);
        QVERIFY2(log.lines[3].startsWith(QStringLiteral("日志限额  略去 48 行，来自 1 台设备")),
                 qPrintable(log.lines[3]));
        QCOMPARE(log.lines[4], QStringLiteral("quiet 0"));

        now += 59s;
        QVERIFY(!budget.write(QStringLiteral("noisy"), QStringLiteral("still")));
        now += 1s;
        QVERIFY(budget.write(QStringLiteral("noisy"), QStringLiteral("next period")));
        QCOMPARE(log.lines.mid(5), (QStringList{log.lines[5], QStringLiteral("next period")}));
        QVERIFY2(log.lines[5].startsWith(QStringLiteral("日志限额  略去 1 行")), qPrintable(log.lines[5]));
    }

    // Invented identities cannot grow the budget past the devices it remembers: the one past the
    // limit is held back until a remembered one's period is over, and the report says the count
    // is a floor.
    void inventedDevicesAreBounded()
    {
        RecordingLog log;
        Clock::time_point now{};
        Diag::LineBudget budget(log, {1, 1000, 60s, 4}, [&] { return now; });
        for (int i = 0; i < 4; ++i)
            QVERIFY(budget.write(QStringLiteral("dev%1").arg(i), QStringLiteral("line %1").arg(i)));
        for (int i = 4; i < 1000; ++i)
            QVERIFY(!budget.write(QStringLiteral("dev%1").arg(i), QStringLiteral("line %1").arg(i)));
        now += 60s;
        QVERIFY(budget.write(QStringLiteral("fresh"), QStringLiteral("fresh")));
        QCOMPARE(log.lines.size(), 6);
        QVERIFY2(log.lines[4].startsWith(QStringLiteral("日志限额  略去 996 行，来自 1 台以上设备")),
                 qPrintable(log.lines[4]));
    }
};

QTEST_GUILESS_MAIN(TestLineBudget)
#include "test_linebudget.moc"
