#pragma once

#include "panel/systemactions.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class Broadcaster;
class DisclosureGroup;
class ElidedLabel;
class PathLine;
class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;
class StatusDot;
class SymbolView;

// The content of the tray popup: header, pairing, trust, tools and footer. It follows the
// Broadcaster's published state and keeps its own copies of the two permission reads.
class LinkTuning;

class PanelView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 300;
    // Rows of the trusted list built at most; the rest are counted in one line. A list can
    // hold thousands of entries, and every row is a few widgets.
    static constexpr int trustedRowsShown = 50;
    static constexpr int padding = 14;

    // link: the low-latency switch, shown among the tools when given.
    PanelView(Broadcaster &broadcaster, SystemActions &actions, LinkTuning *link = nullptr, QWidget *parent = nullptr);
    ~PanelView() override;

    bool trusted() const { return m_trusted; }
    bool preflight() const { return m_preflight; }
    QString lastTest() const { return m_lastTest; }
    bool toolsExpanded() const { return m_toolsExpanded; }
    void setToolsExpanded(bool expanded);

    // One tick of the once-a-second refresh: each value is written only when it changed.
    void refreshPermissions();

    // The extra line for a desktop that shows no tray icons, where the panel opens as a window.
    void setNoTrayNote(bool shown);

signals:
    void trustedChanged();
    void preflightChanged();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    LinkTuning *m_link = nullptr;
    QWidget *buildHeader();
    QWidget *buildPairingSection();
    QWidget *buildTrustSection();
    QWidget *buildToolsSection();
    QWidget *buildFooter();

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
    bool m_toolsExpanded = false;
    QTimer *m_refresh = nullptr;

    QLabel *m_noTrayNote = nullptr;
    StatusDot *m_dot = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_statusHint = nullptr;

    QWidget *m_requestRow = nullptr;
    QLabel *m_requestText = nullptr;
    QLabel *m_requestNote = nullptr;
    QWidget *m_requestButtons = nullptr;
    DisclosureGroup *m_trustedGroup = nullptr;
    QLabel *m_trustedEmpty = nullptr;
    QLabel *m_trustedMore = nullptr;
    QVBoxLayout *m_trustedRows = nullptr;
    QList<QPointer<QWidget>> m_rowWidgets;

    SymbolView *m_trustIcon = nullptr;
    QLabel *m_trustText = nullptr;
    QLabel *m_trustExplanation = nullptr;
    QLabel *m_trustInstruction = nullptr;
    QWidget *m_trustButtons = nullptr;
    QPushButton *m_helpButton = nullptr;

    DisclosureGroup *m_toolsGroup = nullptr;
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
