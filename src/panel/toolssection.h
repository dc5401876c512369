#pragma once

#include "panel/panelwidgets.h"

#include <QList>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;

class LinkTuning;

// The troubleshooting tools, folded away: a test key, a fresh check of the permissions, start
// at login, the low-latency switch, the permission reads and the program's path, and the recent
// commands.
class ToolsSection : public DisclosureGroup
{
    Q_OBJECT

public:
    // link: the low-latency switch, shown below start at login when given.
    explicit ToolsSection(LinkTuning *link, QWidget *parent = nullptr);

    using DisclosureGroup::update;
    // trusted and preflight as the permission section takes them; lastTest says how the last
    // test press went, empty before the first.
    void update(bool trusted, bool preflight, const QString &lastTest, const QString &programPath);
    void showRecent(const QStringList &recent);
    // The box shows the state on disk; it never switches anything itself.
    void showStartsAtLogin(bool on);
    // What went wrong with the last switch, empty when it worked.
    void showStartAtLoginError(const QString &error);

signals:
    void testClicked();
    void recheckClicked();
    // The user switched start at login, by a click or through an assistive tool.
    void startAtLoginSwitched(bool on);

private:
    QPushButton *m_testButton = nullptr;
    QLabel *m_testUnavailable = nullptr;
    QCheckBox *m_startAtLogin = nullptr;
    QLabel *m_startAtLoginError = nullptr;
    QLabel *m_testResult = nullptr;
    QLabel *m_diagnostics = nullptr;
    PathLine *m_pathLine = nullptr;
    QLabel *m_recentPlaceholder = nullptr;
    QList<ElidedLabel *> m_recentRows;
};
