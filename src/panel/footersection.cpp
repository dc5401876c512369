/*
 * Builds the panel's bottom line once and forwards a click on Quit as a signal, leaving the
 * quitting to whoever is connected.
 */
#include "panel/footersection.h"

#include "panel/panelparts.h"
#include "panel/panelstyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using PanelStyle::Level;

FooterSection::FooterSection(QWidget *parent) : QWidget(parent)
{
    // The negative spacing makes row() leave the layout's default in place.
    auto *l = PanelParts::row(this, -1);
    // The version is read here only, so it must be set before the panel is built.
    QLabel *version = PanelParts::label(QStringLiteral("versionText"),
                                        tr("页灵 %1").arg(QCoreApplication::applicationVersion()), this);
    PanelStyle::apply(version, 9.5, QFont::Normal, Level::tertiary);
    QPushButton *quit = PanelParts::button(QStringLiteral("quitButton"), tr("退出"), this);
    PanelStyle::apply(quit, 10, QFont::Normal, Level::secondary);
    PanelParts::makePlain(quit);
    connect(quit, &QPushButton::clicked, this, &FooterSection::quitClicked);
    l->addWidget(version);
    l->addStretch(1);
    l->addWidget(quit);
}
