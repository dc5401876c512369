#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace Desktop {

// A device's question announced as one desktop notification, for desktops where a window
// that appears unasked would take the keyboard from the slides. There is never more than one:
// the next question replaces it in place, and it is taken back when the question is answered
// anywhere else. Its actions name the question they belong to, so a click that arrives after
// the notification was replaced or withdrawn answers nothing. Main thread only.
class QuestionNotice : public QObject
{
    Q_OBJECT

public:
    struct Texts {
        QString appName;
        QString summary;
        QString body; // plain text; escaped here if the server reads markup
        QString allow;
        QString deny;
        QString open;          // the notification's own click: shows the question window
        QString noActionsHint; // added to the body where the server shows no buttons
    };

    explicit QuestionNotice(const QDBusConnection &bus, QObject *parent = nullptr);
    ~QuestionNotice() override;

    // Shows the question, replacing the one shown before.
    void show(const Texts &texts);
    // Takes it away; no action of it is taken after this.
    void withdraw();
    // A notification is on the server now (as far as the server has said).
    bool isLive() const { return m_liveId.has_value(); }

signals:
    void allowChosen();
    void denyChosen();
    void openChosen();

private slots:
    void actionInvoked(uint id, const QString &key);
    void notificationClosed(uint id, uint reason);

private:
    void send();
    void close(uint id);

    QDBusConnection m_bus;
    std::optional<Texts> m_texts;
    std::optional<uint> m_liveId;
    // The question the live notification shows.
    quint64 m_liveGeneration = 0;
    // Counts the questions shown; action keys carry it.
    quint64 m_generation = 0;
    // A call to the server is out; what changes meanwhile is sent when it is answered.
    bool m_asking = false;
};

} // namespace Desktop
