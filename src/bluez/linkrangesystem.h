#pragma once

#include "peripheral/linktuning.h"

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>

namespace Bluez {

// Reads the range through the kernel's management socket, which any user may; sets it by
// running the helper through pkexec, so the program itself never holds the privilege.
class HelperLinkRangeSystem final : public LinkRangeSystem
{
    Q_OBJECT
public:
    // helper: the installed flipmote-link-range; pkexec: empty looks it up on PATH.
    explicit HelperLinkRangeSystem(QString helper, QString pkexec = {}, QObject *parent = nullptr);
    ~HelperLinkRangeSystem() override;

    std::optional<LinkRange> read(const QString &adapter) override;
    void set(const QString &adapter, const QString &named) override;
    void restore(const QString &adapter) override;

    // The helper waits for a person while the authorisation dialog is up; longer is a hang.
    static constexpr int timeoutMs = 120000;

private:
    void run(const QStringList &arguments);
    void report(Outcome outcome, const QString &detail);

    QString m_helper;
    QString m_pkexec;
    QPointer<QProcess> m_process;
    QTimer m_timeout;
};

} // namespace Bluez
