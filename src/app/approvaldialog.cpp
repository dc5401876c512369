/*
 * Puts a question with two buttons in one reusable top-level window and reports the choice through
 * answered(). ask() builds the window on first use, refills it, shows it and starts the timer that
 * later enables the first button. A click, Escape or closing the window leads to finish(), which
 * hides the window through withdraw() and then emits the answer; withdraw() called alone ends the
 * question without one. m_open ties these together, so a question is answered at most once. The
 * event filter on the window and its children holds back keys until a mouse press inside.
 */
#include "app/approvaldialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QLabel *plainLabel(const QString &name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Device names come from the radio: never markup.
    label->setTextFormat(Qt::PlainText);
    // Wrapping makes the label's height depend on its width, which is why ask() sizes the window
    // with totalHeightForWidth().
    label->setWordWrap(true);
    return label;
}

} // namespace

ApprovalDialog::ApprovalDialog(QObject *parent) : ApprovalPrompt(parent)
{
    m_arm.setSingleShot(true);
    m_arm.setInterval(allowDelayMs);
    connect(&m_arm, &QTimer::timeout, this, [this] {
        if (m_allow)
            m_allow->setEnabled(true);
    });
}

ApprovalDialog::~ApprovalDialog()
{
    // The window has no parent widget to delete it. The QPointer is null if ask() never ran, and
    // deleting null does nothing.
    delete m_window;
}

QWidget *ApprovalDialog::window() const
{
    // Null until the first ask().
    return m_window;
}

void ApprovalDialog::ask(const ApprovalQuestion &question)
{
    // Built once and kept. The labels and buttons are raw pointers to the window's children, so
    // they are set again whenever the window is.
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        m_window->setObjectName(QStringLiteral("approvalDialog"));
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        m_window->setWindowTitle(QCoreApplication::translate("ApprovalDialog", "页灵"));

        auto *icon = new QLabel(m_window);
        const int side = m_window->style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
        icon->setPixmap(m_window->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
        icon->setAlignment(Qt::AlignTop);

        m_message = plainLabel(QStringLiteral("approvalMessage"), m_window);
        QFont bold = m_message->font();
        bold.setBold(true);
        m_message->setFont(bold);
        m_informative = plainLabel(QStringLiteral("approvalText"), m_window);
        m_details = plainLabel(QStringLiteral("approvalDetails"), m_window);
        m_details->setEnabled(false);

        m_allow = new QPushButton(m_window);
        m_allow->setObjectName(QStringLiteral("allowButton"));
        m_deny = new QPushButton(m_window);
        m_deny->setObjectName(QStringLiteral("denyButton"));
        // No default: an Enter meant for something else must not answer for the user.
        for (QPushButton *b : {m_allow, m_deny}) {
            b->setAutoDefault(false);
            b->setDefault(false);
            b->setFixedSize(buttonWidth, buttonHeight);
        }
        // The numbers are the positions of the titles in question.buttons: 0 for Allow, 1 for
        // Deny. Escape and closing give -1.
        connect(m_allow, &QPushButton::clicked, this, [this] { finish(0); });
        connect(m_deny, &QPushButton::clicked, this, [this] { finish(1); });

        auto *text = new QVBoxLayout;
        text->addWidget(m_message);
        text->addWidget(m_informative);
        text->addWidget(m_details);
        auto *top = new QHBoxLayout;
        top->addWidget(icon, 0, Qt::AlignTop);
        top->addLayout(text, 1);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(buttonSpacing);
        // The stretch takes all the spare width on the left. In a left-to-right layout Deny ends
        // 12 px from the right edge and Allow 12 + 100 + 8 = 120 px from it, however long the
        // texts are.
        buttons->addStretch(1);
        buttons->addWidget(m_allow);
        buttons->addWidget(m_deny);
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->addLayout(top);
        layout->addSpacing(8);
        layout->addLayout(buttons);

        // Keys go to the focused child first, so filtering the window alone would miss them. Only
        // children that exist by now are covered: a widget added later needs the filter too.
        m_window->installEventFilter(this);
        for (QWidget *child : m_window->findChildren<QWidget *>())
            child->installEventFilter(this);
    }

    m_message->setText(question.messageText);
    m_informative->setText(question.informativeText);
    m_details->setText(question.details);
    // A hidden label takes no room in the layout, so this has to come before the height is
    // computed.
    m_details->setVisible(!question.details.isEmpty());
    m_allow->setText(question.buttons.value(0));
    m_deny->setText(question.buttons.value(1));
    // An earlier question may have left the button enabled. The timer enables it again after 1000
    // ms, and a new ask() restarts the full wait.
    m_allow->setEnabled(false);
    m_open = true;

    // A fixed size: a tiling window manager floats such a window instead of stretching it.
    m_window->setMinimumSize(0, 0);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_window->setFixedWidth(dialogWidth);
    // Needs the new texts in place: the height is what they take when wrapped at 460 px.
    m_window->setFixedHeight(m_window->layout()->totalHeightForWidth(dialogWidth));
    m_window->show();
    m_window->raise();
    m_arm.start();
    emit shown();
}

void ApprovalDialog::withdraw()
{
    // Makes repeated calls harmless: hidden() is emitted only when a question was really open.
    if (!m_open)
        return;
    m_open = false;
    m_arm.stop();
    if (m_window)
        m_window->hide();
    emit hidden();
}

// The window is hidden before answered() goes out, so a slot that calls ask() from there does not
// have its new question hidden again. Listeners see hidden() first, then answered().
void ApprovalDialog::finish(int button)
{
    if (!m_open)
        return;
    withdraw();
    emit answered(button);
}

bool ApprovalDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!m_window || !widget || (widget != m_window && !m_window->isAncestorOf(widget)))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // The user came to the window on purpose: from now on it may take keys (Escape, Tab).
        m_clickedInto = true;
        // The flag is changed on the native window because QWidget::setWindowFlags() would hide
        // the widget. Once it is cleared, further clicks skip this block.
        if (QWindow *handle = m_window->windowHandle(); handle && (handle->flags() & Qt::WindowDoesNotAcceptFocus)) {
            handle->setFlag(Qt::WindowDoesNotAcceptFocus, false);
            handle->requestActivate();
        }
        // The press is not swallowed, so the same click still reaches the button under it.
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
        // Compositors may give a new window the keyboard whatever it asks for: until the person
        // clicks into it, a key meant for the slides (Space, Return, arrows, Tab) answers nothing.
        if (!m_clickedInto)
            return true;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            finish(-1);
            return true;
        }
        break;
    case QEvent::Close:
        if (widget != m_window)
            break;
        // Closing the window by its frame refuses, as any answer but Allow does.
        event->ignore();
        // finish() hides the window itself; with the close event ignored, the window stays for the
        // next ask().
        finish(-1);
        return true;
    case QEvent::Show:
        if (widget != m_window)
            break;
        // Each question starts again without the keyboard.
        m_clickedInto = false;
        // Puts back the flag that a click during an earlier question cleared.
        if (QWindow *handle = m_window->windowHandle())
            handle->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        break;
    default:
        break;
    }
    return false;
}
