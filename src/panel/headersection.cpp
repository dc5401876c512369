/*
 * Shows a Broadcaster status as a coloured dot, a text and a hint, with a separate note below. The
 * status and the note arrive by separate calls, update() and setNote(), and neither touches the
 * other's labels. The hint and the note take up room only while they have text.
 */
#include "panel/headersection.h"

#include "panel/panelparts.h"
#include "panel/panelstyle.h"
#include "panel/panelwidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using PanelStyle::Level;

HeaderSection::HeaderSection(QWidget *parent) : QWidget(parent)
{
    auto *l = PanelParts::column(this, 6);

    auto *header = new QWidget(this);
    auto *hl = PanelParts::row(header, 7);
    m_dot = new StatusDot(header);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    QLabel *title = PanelParts::label(QStringLiteral("title"), tr("页灵"), header);
    PanelStyle::apply(title, 13, QFont::DemiBold, Level::primary);
    m_statusText = PanelParts::wrappingLabel(QStringLiteral("statusText"), {}, header);
    PanelStyle::apply(m_statusText, 11, QFont::Normal, Level::secondary);
    hl->addWidget(m_dot);
    hl->addWidget(title);
    hl->addWidget(m_statusText, 1);
    l->addWidget(header);

    // Below the row: what to do while remotes cannot reach us.
    m_statusHint = PanelParts::wrappingLabel(QStringLiteral("statusHint"), {}, this);
    m_statusHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PanelStyle::apply(m_statusHint, 10.5, QFont::Normal, Level::secondary);
    l->addWidget(m_statusHint);

    m_note = PanelParts::wrappingLabel(QStringLiteral("systemPairingNote"), {}, this);
    m_note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PanelStyle::apply(m_note, 10.5, QFont::Normal, Level::secondary);
    // Hidden from the start, since setNote() may not be called until there is something to say.
    m_note->setVisible(false);
    l->addWidget(m_note);
}

void HeaderSection::setNote(const QString &note)
{
    m_note->setText(note);
    m_note->setVisible(!note.isEmpty());
}

void HeaderSection::update(const Broadcaster::Status &status)
{
    // The order of the tests matters. Starting and background come before the readiness test, so
    // they show grey even if the status is not ready; red is left for the other statuses that are
    // not ready. Amber remains for one that is ready but has no remote connected.
    QColor dot = PanelStyle::amber;
    if (status.isConnected())
        dot = PanelStyle::green;
    else if (status.kind() == Broadcaster::Status::startingKind || status.kind() == Broadcaster::Status::backgroundKind)
        dot = PanelStyle::grey;
    else if (!status.isReady())
        dot = PanelStyle::red;
    m_dot->setColor(dot);
    m_statusText->setText(status.text());
    const QString hint = status.hint();
    m_statusHint->setText(hint);
    m_statusHint->setVisible(!hint.isEmpty());
}
