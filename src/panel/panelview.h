#pragma once

#include "panel/systemactions.h"
#include "panel/trustedlistsection.h"

#include <QWidget>

class ApprovalSection;
class Broadcaster;
class HeaderSection;
class PermissionSection;
class QLabel;
class QTimer;
class ToolsSection;

class LinkTuning;

// The content of the tray popup: header, pairing, trust, tools and footer, each a section of
// its own. It follows the Broadcaster's published state, keeps its own copies of the two
// permission reads and hands each section what it shows.
class PanelView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 300;
    static constexpr int trustedRowsShown = TrustedListSection::rowsShown;
    static constexpr int padding = 14;

    // link: the low-latency switch, shown among the tools when given.
    PanelView(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link = nullptr, QWidget *parent = nullptr);
    ~PanelView() override;

    bool trusted() const { return m_trusted; }
    bool preflight() const { return m_preflight; }
    QString lastTest() const { return m_lastTest; }
    bool toolsExpanded() const;
    void setToolsExpanded(bool expanded);

    // One tick of the once-a-second refresh: each value is written only when it changed.
    void refreshPermissions();

    // The extra line for a desktop that shows no tray icons, where the panel opens as a window.
    void setNoTrayNote(bool shown);
    // Questions are announced by notification, not by a window of their own.
    void setQuestionsAnnounced(bool announced);

signals:
    void trustedChanged();
    void preflightChanged();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateHeader();
    void updateRequest();
    void updateTrustedList();
    void updateTrust();
    void updateTools();
    void updateRecent();
    void setTrusted(bool value);
    void setPreflight(bool value);
    void testPress();
    void recheck();
    void updateStartAtLogin();
    void switchStartAtLogin(bool on);
    void fitHeight();

    Broadcaster &m_broadcaster;
    SystemActions &m_actions;
    bool m_trusted = false;
    bool m_preflight = false;
    QString m_lastTest;
    QTimer *m_refresh = nullptr;

    QLabel *m_noTrayNote = nullptr;
    HeaderSection *m_header = nullptr;
    ApprovalSection *m_approval = nullptr;
    TrustedListSection *m_trustedList = nullptr;
    PermissionSection *m_permission = nullptr;
    ToolsSection *m_tools = nullptr;
};
