#pragma once

#include "peripheral/linktuning.h"

#include <QStringList>
#include <QTest>

#include <algorithm>

// The system side of the low-latency switch for tests: it holds one adapter's range and answers
// each change when the test says so, as a helper behind an authorisation dialog would.
class FakeLinkRangeSystem : public LinkRangeSystem
{
public:
    std::optional<LinkRange> range = LinkRange{24, 40};
    bool adapterThere = true;
    QStringList calls; // "hci0 fast", "hci0 restore 24 40"
    int running = 0;   // changes asked for and not yet answered
    int mostAtOnce = 0;
    std::optional<LinkRange> pending;

    std::optional<LinkRange> read(const QString &) override { return adapterThere ? range : std::nullopt; }
    void set(const QString &adapter, const QString &named) override
    {
        calls << adapter + QLatin1Char(' ') + named;
        pending = LinkTuning::rangeOf(LinkTuning::choiceNamed(named));
        begin();
    }
    void restore(const QString &adapter, LinkRange to) override
    {
        calls << QStringLiteral("%1 restore %2 %3").arg(adapter).arg(to.min).arg(to.max);
        pending = to;
        begin();
    }
    // The helper's answer: done changes the range, anything else leaves it.
    void answer(Outcome outcome = Outcome::done, const QString &detail = {})
    {
        QVERIFY(running > 0);
        --running;
        if (outcome == Outcome::done)
            range = pending;
        emit finished(outcome, detail);
    }

private:
    void begin()
    {
        ++running;
        mostAtOnce = std::max(mostAtOnce, running);
    }
};
