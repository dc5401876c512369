/*
 * Builds the group's widgets once in the constructor; afterwards the other methods only change
 * their text, visibility, ticked state or enabled state. Button presses and the start-at-login
 * switch leave as signals, so the work they ask for happens elsewhere and its outcome comes back
 * through these methods. Permissions, recent commands and start at login are refreshed by separate
 * methods that touch separate widgets, so they can be called in any order.
 */
#include "panel/toolssection.h"

#include "diag/diag.h"
#include "panel/linksection.h"
#include "panel/panelparts.h"
#include "panel/panelstyle.h"
#include "peripheral/broadcaster.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using PanelStyle::Level;

ToolsSection::ToolsSection(LinkTuning *link, QWidget *parent) : DisclosureGroup(parent)
{
    setObjectName(QStringLiteral("toolsGroup"));
    setTitle(tr("排查工具"));
    PanelStyle::apply(this, 11, QFont::Medium, Level::secondary);

    auto *l = PanelParts::column(content(), 10, 6);

    auto *buttons = new QWidget(content());
    auto *bl = PanelParts::row(buttons, 8);
    // Kept as a member because update() enables it only while a key can be sent; the recheck
    // button next to it stays usable in either case.
    m_testButton = PanelParts::button(QStringLiteral("testButton"), tr("发一次右方向键"), buttons);
    // Some styles draw a disabled button's title almost as dark as an enabled one's.
    QPalette faded = m_testButton->palette();
    // The palette is a copy: only its disabled text colour changes, and the button takes that on
    // through setPalette.
    faded.setColor(QPalette::Disabled, QPalette::ButtonText, PanelStyle::grey);
    m_testButton->setPalette(faded);
    QPushButton *recheck = PanelParts::button(QStringLiteral("recheckButton"), tr("重新检测"), buttons);
    connect(m_testButton, &QPushButton::clicked, this, &ToolsSection::testClicked);
    connect(recheck, &QPushButton::clicked, this, &ToolsSection::recheckClicked);
    bl->addWidget(m_testButton);
    bl->addWidget(recheck);
    bl->addStretch(1);

    // update() reuses this text as the disabled button's tooltip, so rewording it here changes
    // both places.
    m_testUnavailable = PanelParts::wrappingLabel(
        QStringLiteral("testUnavailable"),
        tr("没有能发按键的途径（既没有 /dev/uinput 权限，也没有 X11 显示），所以不能测试。"), content());
    PanelStyle::apply(m_testUnavailable, 10, QFont::Normal, Level::secondary);

    m_startAtLogin = new QCheckBox(tr("登录时启动"), content());
    m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    // Keeps the box out of the Tab order, and a click on it leaves the keyboard focus where it
    // was.
    m_startAtLogin->setFocusPolicy(Qt::NoFocus);
    // toggled, as a click and an assistive tool's toggle action both give it; showing the
    // state blocks signals, so only the user switches it.
    connect(m_startAtLogin, &QCheckBox::toggled, this, &ToolsSection::startAtLoginSwitched);
    m_startAtLoginError = PanelParts::wrappingLabel(QStringLiteral("startAtLoginError"), {}, content());
    PanelStyle::apply(m_startAtLoginError, 10, QFont::Normal, Level::secondary);
    m_startAtLoginError->hide();

    m_testResult = PanelParts::label(QStringLiteral("testResult"), {}, content());
    PanelStyle::apply(m_testResult, 10, QFont::Normal, Level::secondary);

    m_diagnostics = PanelParts::label(QStringLiteral("diagnostics"), {}, content());
    PanelStyle::apply(m_diagnostics, 9, QFont::Normal, Level::tertiary, true);
    m_diagnostics->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_pathLine = new PathLine(content());
    m_pathLine->setObjectName(QStringLiteral("pathLine"));
    PanelStyle::apply(m_pathLine, 9, QFont::Normal, Level::tertiary, true);

    auto *recent = new QWidget(content());
    recent->setObjectName(QStringLiteral("recentList"));
    auto *rl = PanelParts::column(recent, 3);
    QLabel *heading = PanelParts::label(QStringLiteral("recentHeading"), tr("最近指令"), recent);
    PanelStyle::apply(heading, 9.5, QFont::Medium, Level::tertiary);
    m_recentPlaceholder = PanelParts::label(QStringLiteral("recentPlaceholder"), tr("等待指令…"), recent);
    PanelStyle::apply(m_recentPlaceholder, 10, QFont::Normal, Level::tertiary, true);
    rl->addWidget(heading);
    rl->addWidget(m_recentPlaceholder);
    // All rows are made up front and start hidden; showRecent() fills and reveals them, so a new
    // command creates no widgets. The limit must be the broadcaster's own, or entries it still
    // keeps would find no row here.
    for (int i = 0; i < Broadcaster::recentLimit; ++i) {
        auto *line = new ElidedLabel(recent);
        line->setObjectName(QStringLiteral("recentRow"));
        PanelStyle::apply(line, 10, QFont::Normal, Level::secondary, true);
        line->hide();
        rl->addWidget(line);
        m_recentRows << line;
    }

    // The order of these calls is the order on screen, whatever order the widgets were created in
    // above.
    l->addWidget(buttons);
    l->addWidget(m_testUnavailable);
    l->addWidget(m_startAtLogin);
    l->addWidget(m_startAtLoginError);
    // LinkSection takes a reference, so a null link must stop here; the group is then built
    // without that section.
    if (link)
        l->addWidget(new LinkSection(*link, content()));
    l->addWidget(m_testResult);
    l->addWidget(m_diagnostics);
    l->addWidget(m_pathLine);
    l->addWidget(new Divider(content()));
    l->addWidget(recent);
}

void ToolsSection::update(bool trusted, bool preflight, const QString &lastTest, const QString &programPath)
{
    // Either route sends the key; only with neither is there nothing to test.
    const bool canSend = trusted || preflight;
    // With trusted false and preflight true, canSend is true: the button works, its tooltip is
    // empty and the note is hidden. With both false the button is greyed and the note shows.
    m_testButton->setEnabled(canSend);
    m_testButton->setToolTip(canSend ? QString() : m_testUnavailable->text());
    m_testUnavailable->setVisible(!canSend);
    m_testResult->setText(lastTest);
    m_testResult->setVisible(!lastTest.isEmpty());
    // Gets both reads separately rather than canSend, so the line can tell which of the two routes
    // is there.
    m_diagnostics->setText(tr("诊断  %1").arg(Diag::permissionFlags(trusted, preflight, u" · ")));
    m_pathLine->setFullText(programPath);
}

void ToolsSection::showRecent(const QStringList &recent)
{
    m_recentPlaceholder->setVisible(recent.isEmpty());
    // Walks the rows, not the entries: with two entries, rows 0 and 1 are filled and shown and the
    // rest hidden. A hidden row may keep old text, since it is filled again before it is next
    // shown.
    for (int i = 0; i < m_recentRows.size(); ++i) {
        ElidedLabel *line = m_recentRows[i];
        if (i < recent.size())
            line->setFullText(recent[i]);
        line->setVisible(i < recent.size());
    }
}

void ToolsSection::showStartsAtLogin(bool on)
{
    // Has to live until setChecked has returned; otherwise a state merely read from the system
    // would go out as startAtLoginSwitched and be taken for a request to switch.
    const QSignalBlocker quiet(m_startAtLogin);
    m_startAtLogin->setChecked(on);
}

void ToolsSection::showStartAtLoginError(const QString &error)
{
    m_startAtLoginError->setText(error);
    // An empty error hides the label, which also removes the message left by an earlier failed
    // switch.
    m_startAtLoginError->setVisible(!error.isEmpty());
}
