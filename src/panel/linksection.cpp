/*
 * Lets the user switch the low-latency link on for one of two phone families, and shows what
 * became of it. The controls only call choose() on the LinkTuning; what is displayed is read back
 * from it in refresh(), which runs once at construction and again at each changed signal. The
 * LinkTuning is held by reference and must outlive the section's use of it.
 */
#include "panel/linksection.h"

#include "panel/panelparts.h"
#include "panel/panelstyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

LinkSection::LinkSection(LinkTuning &link, QWidget *parent) : QWidget(parent), m_link(link)
{
    setObjectName(QStringLiteral("linkSection"));
    QVBoxLayout *column = PanelParts::column(this, 4);

    auto *line = new QWidget(this);
    QHBoxLayout *row = PanelParts::row(line, 8);
    m_box = new QCheckBox(tr("低延迟连接"), line);
    m_box->setObjectName(QStringLiteral("lowLatency"));
    m_box->setFocusPolicy(Qt::NoFocus);
    m_family = new QComboBox(line);
    m_family->setObjectName(QStringLiteral("lowLatencyPhones"));
    m_family->setFocusPolicy(Qt::NoFocus);
    m_family->setAccessibleName(tr("遥控用的手机"));
    // Short names: the box and the list share one row of the panel's width in either language;
    // the range shows in the state line and in the tooltip.
    m_family->addItem(tr("Android 等"), int(LinkTuning::Choice::fast));
    // The tooltips are set by position, so 0 and 1 must follow the order of the addItem calls. The
    // choice itself travels as the item's data, which chosenFamily() and refresh() use instead of
    // the position.
    m_family->setItemData(0, LinkTuning::rangeOf(LinkTuning::Choice::fast).text(), Qt::ToolTipRole);
    m_family->addItem(QStringLiteral("iPhone"), int(LinkTuning::Choice::apple));
    m_family->setItemData(1, LinkTuning::rangeOf(LinkTuning::Choice::apple).text(), Qt::ToolTipRole);
    m_family->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Together with the policy above, this sizes the combo box for about six characters rather
    // than for its longest entry.
    m_family->setMinimumContentsLength(6);
    row->addWidget(m_box);
    row->addWidget(m_family);
    row->addStretch(1);

    QLabel *note =
        PanelParts::wrappingLabel(QStringLiteral("lowLatencyNote"),
                                  tr("蓝牙适配器醒得更勤：多耗一点电，笔记本多用一点电池；换来点按到翻页最多快 40 ms。"
                                     "遥控器重新连接后生效。"),
                                  this);
    PanelStyle::apply(note, 10, QFont::Normal, PanelStyle::Level::tertiary);

    m_state = PanelParts::wrappingLabel(QStringLiteral("lowLatencyState"), {}, this);
    PanelStyle::apply(m_state, 10, QFont::Normal, PanelStyle::Level::secondary);

    column->addWidget(line);
    column->addWidget(note);
    column->addWidget(m_state);

    // toggled, as a click and an assistive tool's toggle action both give it; refresh()
    // blocks the signals, so only the user switches it.
    connect(m_box, &QCheckBox::toggled, this,
            [this](bool on) { m_link.choose(on ? chosenFamily() : LinkTuning::Choice::off); });
    // activated comes only from the user's own pick, not from setCurrentIndex() in refresh(). A
    // pick made while the box is off is not applied yet; it stays selected and is used when the
    // box is ticked.
    connect(m_family, &QComboBox::activated, this, [this] {
        if (m_box->isChecked())
            m_link.choose(chosenFamily());
    });
    connect(&m_link, &LinkTuning::changed, this, &LinkSection::refresh);
    refresh();
}

LinkTuning::Choice LinkSection::chosenFamily() const
{
    return LinkTuning::Choice(m_family->currentData().toInt());
}

QString LinkSection::stateText(const LinkTuning &link)
{
    switch (link.state()) {
    case LinkTuning::State::off:
        // While off, the line tells the range in use if one is known; otherwise the empty text
        // makes refresh() hide the line.
        return link.current() ? tr("现在按系统的设置：%1").arg(link.current()->text()) : QString();
    case LinkTuning::State::waiting:
        return tr("等蓝牙适配器就绪后设置");
    case LinkTuning::State::applying:
        return tr("正在设置…");
    case LinkTuning::State::on:
        return tr("已设为 %1，遥控器下次连接时起用").arg(LinkTuning::rangeOf(link.choice()).text());
    case LinkTuning::State::failed:
        return link.problem();
    }
    return {};
}

void LinkSection::refresh()
{
    // Without this, setChecked() would emit toggled and call choose() again, as if the user had
    // clicked.
    const QSignalBlocker quietBox(m_box);
    const QSignalBlocker quietFamily(m_family);
    const LinkTuning::Choice choice = m_link.choice();
    m_box->setChecked(choice != LinkTuning::Choice::off);
    // Off has no entry in the list, so findData() would give -1 and clear the selection. Skipping
    // it keeps the last family ready for the next time the box is ticked.
    if (choice != LinkTuning::Choice::off)
        m_family->setCurrentIndex(m_family->findData(int(choice)));
    // Both controls are locked while a choice is being applied, so that the user cannot start
    // another from here meanwhile.
    m_box->setEnabled(m_link.state() != LinkTuning::State::applying);
    m_family->setEnabled(m_link.state() != LinkTuning::State::applying);
    const QString text = stateText(m_link);
    m_state->setText(text);
    m_state->setVisible(!text.isEmpty());
    // A failure is raised to the primary level to stand out; the other states go back to
    // secondary, since the label is reused.
    PanelStyle::setLevel(m_state, m_link.state() == LinkTuning::State::failed ? PanelStyle::Level::primary
                                                                              : PanelStyle::Level::secondary);
}
