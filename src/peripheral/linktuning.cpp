/*
 * Moves the adapter's connection interval range towards the user's choice, one asynchronous
 * request at a time. choose() and adapterReady() both end in apply(), which reads the adapter,
 * settles at once where nothing has to change, and otherwise marks a request in flight and hands
 * it to the system side. The answer arrives in finished(), which settles the state, or calls
 * apply() again when the choice moved meanwhile. restore() only seeds the choice and the saved
 * range, so it belongs before the first adapterReady().
 */
#include "peripheral/linktuning.h"

#include "peripheral/linkranges.h"

namespace {

// The length goes along because a string_view promises no terminating zero; the result is a view
// of the constant's characters, not a copy.
QLatin1String nameText(const LinkRanges::Named &range)
{
    return QLatin1String(range.name.data(), qsizetype(range.name.size()));
}

// The remainder by 4 picks the decimals: 12 units give "15" with none, 6 give "7.5" with one, 9
// give "11.25" with two.
QString millis(quint16 units)
{
    // Whole 1.25 ms steps: "7.5", "11.25", "15".
    return QString::number(units * 1.25, 'f', units % 4 == 0 ? 0 : (units % 2 == 0 ? 1 : 2));
}

} // namespace

QString LinkRange::text() const
{
    if (min == max)
        return millis(min) + QStringLiteral(" ms");
    return millis(min) + QChar(0x2013) + millis(max) + QStringLiteral(" ms");
}

LinkTuning::LinkTuning(LinkRangeSystem &system, Diag::Log &log, QObject *parent)
    : QObject(parent), m_system(system), m_log(log)
{
    connect(&m_system, &LinkRangeSystem::finished, this, &LinkTuning::finished);
}

LinkRange LinkTuning::rangeOf(Choice choice)
{
    switch (choice) {
    case Choice::fast:
        return {LinkRanges::fast.min, LinkRanges::fast.max};
    case Choice::apple:
        return {LinkRanges::apple.min, LinkRanges::apple.max};
    case Choice::off:
        break;
    }
    return {};
}

QString LinkTuning::nameOf(Choice choice)
{
    switch (choice) {
    case Choice::fast:
        return nameText(LinkRanges::fast);
    case Choice::apple:
        return nameText(LinkRanges::apple);
    case Choice::off:
        break;
    }
    return QStringLiteral("off");
}

LinkTuning::Choice LinkTuning::choiceNamed(const QString &name)
{
    if (name == nameText(LinkRanges::fast))
        return Choice::fast;
    if (name == nameText(LinkRanges::apple))
        return Choice::apple;
    // Any other text, an empty one included, means off, so a damaged setting never switches a
    // range on.
    return Choice::off;
}

void LinkTuning::restore(Choice choice, std::optional<LinkRange> saved)
{
    m_choice = choice;
    m_saved = saved;
    // No choiceChanged() here: these values came from the settings and need no saving.
    setState(choice == Choice::off ? State::off : State::waiting);
}

void LinkTuning::choose(Choice choice)
{
    // The same choice again does nothing, except after a failure, where it is the way to retry.
    if (choice == m_choice && m_state != State::failed)
        return;
    m_choice = choice;
    m_userAsked = true;
    emit choiceChanged();
    apply();
}

void LinkTuning::adapterReady(const QString &adapter)
{
    m_adapter = adapter;
    m_userAsked = false;
    apply();
}

void LinkTuning::apply()
{
    if (m_inFlight) {
        // One change at a time; the one running picks up the latest choice when it ends.
        emit changed();
        return;
    }
    if (m_adapter.isEmpty()) {
        setState(m_choice == Choice::off ? State::off : State::waiting);
        return;
    }
    m_current = m_system.read(m_adapter);
    if (m_choice == Choice::off) {
        // Only a range of ours is undone: whatever else the adapter has is the system's own, and
        // a saved range from the user's folder, which anyone who can write there may have put,
        // never replaces it unasked.
        const bool ours = m_current && (*m_current == rangeOf(Choice::fast) || *m_current == rangeOf(Choice::apple));
        // Nothing to undo without a saved range, when the adapter already has it, or when it has
        // one that isn't ours. With 24–40 saved, a current 6–12 is restored, while 24–40 or 30–50
        // is left alone. An adapter that cannot be read still goes on to the restore.
        if (!m_saved || (m_current && (*m_current == *m_saved || !ours))) {
            m_effective = Choice::off;
            if (m_saved) {
                m_saved.reset();
                emit choiceChanged();
            }
            setState(State::off);
            return;
        }
        // Set before the request goes out: an answer emitted from inside the call would otherwise
        // find nothing in flight and be dropped by finished().
        m_inFlight = Choice::off;
        setState(State::applying);
        m_log.write(QStringLiteral("link %1 restore (was %2 before)").arg(m_adapter, m_saved->text()));
        m_system.restore(m_adapter);
        return;
    }
    const LinkRange target = rangeOf(m_choice);
    // The range is already there, so the helper, which may ask for authorisation, is not called.
    if (m_current && *m_current == target) {
        m_effective = m_choice;
        setState(State::on);
        return;
    }
    // What to put back is what the system had, never a range of ours from an earlier choice.
    if (m_current && *m_current != rangeOf(Choice::fast) && *m_current != rangeOf(Choice::apple)) {
        // Going from fast to apple skips this: the adapter then reads 6–12, and the range saved
        // before fast stays the one to put back.
        m_saved = m_current;
        emit choiceChanged();
    }
    m_inFlight = m_choice;
    setState(State::applying);
    m_log.write(QStringLiteral("link %1 set %2 (%3), was %4")
                    .arg(m_adapter, nameOf(m_choice), target.text(),
                         m_current ? m_current->text() : QStringLiteral("unknown")));
    m_system.set(m_adapter, nameOf(m_choice));
}

void LinkTuning::finished(LinkRangeSystem::Outcome outcome, const QString &detail)
{
    if (!m_inFlight)
        return;
    const Choice was = *m_inFlight;
    // Cleared before any apply() below, which would otherwise return at its in-flight check.
    m_inFlight.reset();
    QString said = detail;
    if (outcome == LinkRangeSystem::Outcome::done) {
        m_current = m_system.read(m_adapter);
        m_log.write(
            QStringLiteral("link %1 now %2").arg(m_adapter, m_current ? m_current->text() : QStringLiteral("unknown")));
        // The switch is on only when the adapter has the range, whatever the helper said.
        if (was != Choice::off && m_current != rangeOf(was)) {
            // An adapter that cannot be read ends here too, since an empty optional equals no
            // range.
            outcome = LinkRangeSystem::Outcome::failed;
            said = tr("读回的范围是 %1").arg(m_current ? m_current->text() : tr("未知"));
        }
    }
    if (outcome == LinkRangeSystem::Outcome::done) {
        m_effective = was;
        if (was == Choice::off && m_saved) {
            m_saved.reset();
            emit choiceChanged();
        }
        // m_effective is already updated, so if the follow-up request fails, the choice can fall
        // back to what this one achieved.
        if (m_choice != was) {
            apply();
            return;
        }
        setState(was == Choice::off ? State::off : State::on);
        return;
    }
    m_log.write(QStringLiteral("link %1 %2 failed: %3")
                    .arg(m_adapter, nameOf(was), said.isEmpty() ? QStringLiteral("(no detail)") : said));
    // The user has moved on from the failed choice, so its failure is only logged and the newer
    // one is tried.
    if (m_choice != was) {
        apply();
        return;
    }
    // With fast on and apple refused, the choice returns to fast while the state still becomes
    // failed.
    if (m_userAsked && m_choice != m_effective) {
        m_choice = m_effective;
        emit choiceChanged();
    }
    QString problem = outcomeText(outcome, said);
    // m_current is what apply() read before the request, as only a done outcome reads it again.
    if (was == Choice::off && m_current)
        problem = tr("仍是 %1，没能改回原来的设置：%2").arg(m_current->text(), problem);
    setState(State::failed, problem);
}

void LinkTuning::setState(State state, const QString &problem)
{
    // Still announced when both are the same, because m_current may have been read anew.
    if (state == m_state && problem == m_problem) {
        emit changed();
        return;
    }
    m_state = state;
    m_problem = problem;
    emit changed();
}

QString LinkTuning::outcomeText(LinkRangeSystem::Outcome outcome, const QString &detail) const
{
    switch (outcome) {
    case LinkRangeSystem::Outcome::notInstalled:
        return tr("未安装低延迟助手：它随页灵的安装包一起安装。也可以按说明手动设置。");
    case LinkRangeSystem::Outcome::noPkexec:
        return tr("找不到 pkexec（polkit），拿不到修改蓝牙设置的权限。");
    case LinkRangeSystem::Outcome::noPolkit:
        return tr("连不上 polkit（它可能没有运行），没法请求修改蓝牙设置的权限。");
    case LinkRangeSystem::Outcome::denied:
        return tr("没有得到授权。");
    case LinkRangeSystem::Outcome::noAdapter:
        return tr("蓝牙适配器不见了。");
    case LinkRangeSystem::Outcome::unsupported:
        return tr("这台电脑的内核不支持这个设置。");
    case LinkRangeSystem::Outcome::failed:
    case LinkRangeSystem::Outcome::done:
        break;
    }
    return tr("设置失败：%1").arg(detail);
}
