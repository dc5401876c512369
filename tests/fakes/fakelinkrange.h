#pragma once

#include "peripheral/linktuning.h"

#include <QStringList>
#include <QTest>

#include <algorithm>

// The system side of the low-latency switch for tests: it holds one adapter's range and answers
// each change when the test says so, as a helper behind an authorisation dialog would. Like the
// helper it keeps the range it found under one of its own, and puts that back.
class FakeLinkRangeSystem : public LinkRangeSystem
{
public:
    std::optional<LinkRange> range = LinkRange{24, 40};
    bool adapterThere = true;
    QStringList calls; // "hci0 fast", "hci0 restore"
    std::optional<LinkRange> kept;
    int running = 0; // changes asked for and not yet answered
    int mostAtOnce = 0;
    std::optional<LinkRange> pending;

    std::optional<LinkRange> read(const QString &) override { return adapterThere ? range : std::nullopt; }
    void set(const QString &adapter, const QString &named) override
    {
        calls << adapter + QLatin1Char(' ') + named;
        pending = LinkTuning::rangeOf(LinkTuning::choiceNamed(named));
        if (range && !ours(*range))
            kept = range;
        begin();
    }
    void restore(const QString &adapter) override
    {
        calls << adapter + QStringLiteral(" restore");
        pending = range && !ours(*range) ? range : kept.value_or(LinkRange{24, 40});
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
    static bool ours(LinkRange r)
    {
        return r == LinkTuning::rangeOf(LinkTuning::Choice::fast)
               || r == LinkTuning::rangeOf(LinkTuning::Choice::apple);
    }
    void begin()
    {
        ++running;
        mostAtOnce = std::max(mostAtOnce, running);
    }
};
