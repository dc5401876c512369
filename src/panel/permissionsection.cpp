/*
 * Shows whether key presses can leave this computer, and what to do when they cannot. The widgets
 * are made once in the constructor, with a placeholder icon and empty status texts; update() then
 * picks icon, texts, visibility and button look from the two flags and the session type. The
 * buttons only emit signals, and the owner acts on them.
 */
#include "panel/permissionsection.h"

#include "panel/panelparts.h"
#include "panel/panelstyle.h"
#include "panel/panelwidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using PanelStyle::Level;

PermissionSection::PermissionSection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("trustSection"));
    auto *l = PanelParts::column(this, 8);

    auto *status = new QWidget(this);
    auto *sl = PanelParts::row(status, 5);
    m_icon = new SymbolView(Symbol::warningTriangle, PanelStyle::amber, 11, status);
    m_icon->setObjectName(QStringLiteral("trustIcon"));
    m_text = PanelParts::label(QStringLiteral("trustText"), {}, status);
    PanelStyle::apply(m_text, 11.5, QFont::Normal, Level::primary);
    sl->addWidget(m_icon);
    sl->addWidget(m_text, 1);

    m_explanation = PanelParts::wrappingLabel(QStringLiteral("trustExplanation"), {}, this);
    PanelStyle::apply(m_explanation, 10.5, QFont::Normal, Level::secondary);

    // This text never changes; update() only shows or hides it.
    m_instruction = PanelParts::wrappingLabel(
        QStringLiteral("trustInstruction"),
        tr("页灵经 /dev/uinput 发出按键，需要一次性的输入权限：帮助页里有三条命令，执行后注销再登录。"
           "我们只发送翻页指令，不读取屏幕内容。"),
        this);
    PanelStyle::apply(m_instruction, 10.5, QFont::Normal, Level::secondary);

    m_buttons = new QWidget(this);
    auto *bl = PanelParts::row(m_buttons, 8);
    m_helpButton = PanelParts::button(QStringLiteral("openSettingsButton"), tr("打开权限帮助"), m_buttons);
    m_helpButton->setFont(PanelStyle::font(11));
    QPushButton *reveal = PanelParts::button(QStringLiteral("revealButton"), tr("在文件管理器中显示"), m_buttons);
    reveal->setFont(PanelStyle::font(11));
    connect(m_helpButton, &QPushButton::clicked, this, &PermissionSection::helpClicked);
    connect(reveal, &QPushButton::clicked, this, &PermissionSection::revealClicked);
    bl->addWidget(m_helpButton);
    bl->addWidget(reveal);
    bl->addStretch(1);

    l->addWidget(status);
    l->addWidget(m_explanation);
    l->addWidget(m_instruction);
    l->addWidget(m_buttons);
}

// Either sign is enough: the session type says wayland, or WAYLAND_DISPLAY is set and not empty.
// PanelView::testPress() asks here too, so its message agrees with this section.
bool PermissionSection::waylandSession()
{
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void PermissionSection::update(bool trusted, bool preflight)
{
    // Three honest states: every program gets the keys, X11 programs only, or none at all.
    // X11 programs only is fine in an X11 session; in a Wayland session most programs, slide
    // shows among them, are native and get nothing, so there it is a warning too.
    const bool wayland = waylandSession();
    // trusted wins: with it set, preflight makes no difference to what is shown.
    if (trusted) {
        m_icon->setSymbol(Symbol::checkCircle, PanelStyle::green);
        m_text->setText(tr("按键能送到所有程序"));
        m_explanation->setText(tr("手表或手机上的翻页指令由这台电脑经 /dev/uinput 发给正在放映的软件。"));
    } else if (preflight) {
        if (wayland)
            m_icon->setSymbol(Symbol::warningTriangle, PanelStyle::amber);
        else
            m_icon->setSymbol(Symbol::checkCircle, PanelStyle::green);
        m_text->setText(tr("按键只能送到 X11 程序"));
        m_explanation->setText(
            wayland ? tr("没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 Wayland 会话里只有 X11 程序收得到，"
                         "原生 Wayland 程序收不到。要送到所有程序，请按帮助页授予输入权限。")
                    : tr("没有 /dev/uinput 权限，按键经 X11 的 XTEST 发出：这个 X11 会话里的程序都收得到。"));
    } else {
        // The explanation keeps its old text here, which does not show because it is hidden below
        // in this state.
        m_icon->setSymbol(Symbol::warningTriangle, PanelStyle::amber);
        m_text->setText(tr("按键发不出去"));
    }
    // The explanation and the instruction take turns, so one of them is shown and the other
    // hidden.
    const bool none = !trusted && !preflight;
    m_explanation->setVisible(!none);
    m_instruction->setVisible(none);
    // The help stays at hand while keys reach X11 programs only: one rule gives them all.
    m_buttons->setVisible(!trusted);
    // Amber marks the help button when no keys get out, or when only X11 programs get them in a
    // Wayland session. With preflight alone under X11 the buttons show, but without the amber;
    // when trusted the whole row is hidden.
    if (none || (!trusted && wayland))
        PanelParts::makeProminent(m_helpButton, PanelStyle::amber);
    else
        m_helpButton->setStyleSheet({});
}
