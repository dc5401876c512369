#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// One program per user session, kept as desktop programs keep it: the first start owns a name on
// the session bus and answers there; a later start finds the name owned, asks its owner to show
// the panel and steps aside. The bus lets go of the name with the owner's connection, so a
// program that crashed or was killed leaves nothing behind that could keep the next one out.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.flipmote.flipmote")

public:
    enum class Claim {
        first,      // the name is ours: go on
        unguarded,  // no session bus: go on, though a second start will not find this one
        handedOver, // the running program shows its panel: exit 0
        silent,     // the name's owner did not answer in time: exit 1
        foreign,    // another user's process owns the name: it is not asked; exit 1
    };

    static constexpr char serviceName[] = "io.github.flipmote.flipmote";
    static constexpr char objectPath[] = "/io/github/flipmote/flipmote";
    // How long a start waits for the running program before it gives up.
    static constexpr int answerTimeoutMs = 1000;

    // bus: the session bus (QDBusConnection::sessionBus()), connected or not.
    explicit SingleInstance(QDBusConnection bus, QObject *parent = nullptr);
    ~SingleInstance() override;

    Claim claim();
    // What stood in the way, for the message: the bus's error, or the owner's user id.
    QString detail() const { return m_detail; }

signals:
    // A later start asked the running program to show itself.
    void activated();

public slots:
    // What a later start calls. It is answered on the main thread, so an answer also says the
    // program is alive enough to show its panel.
    Q_SCRIPTABLE void ShowPanel() { emit activated(); }

private:
    QDBusMessage busCall(const QString &method, const QVariantList &arguments, int timeoutMs) const;

    QDBusConnection m_bus;
    QString m_detail;
    bool m_exported = false;
};
