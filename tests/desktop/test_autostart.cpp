#include "desktop/autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void startAtLoginEntry()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        const QString entry = dir.filePath(QStringLiteral("config/autostart/flipmote.desktop"));
        QCOMPARE(Autostart::entryPath(), entry);
        QVERIFY(!Autostart::isEnabled());

        // The folder does not exist yet: it is made. The entry passes the desktop's validator,
        // also for a program path a shell would read differently.
        for (const QString &program :
             {QStringLiteral("/usr/bin/flipmote"), QStringLiteral("/home/a b/$HOME/\"x\"/100%/flipmote")}) {
            QCOMPARE(Autostart::setEnabled(true, program), QString());
            QVERIFY(Autostart::isEnabled());
            QProcess validate;
            validate.start(QStringLiteral("desktop-file-validate"), {entry});
            QVERIFY2(validate.waitForFinished(10000), "desktop-file-validate is not installed");
            QVERIFY2(validate.exitCode() == 0 && validate.readAll().isEmpty(), qPrintable(program));
        }
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        for (const QByteArray &line :
             {QByteArray("Exec=\"/home/a b/\\\\$HOME/\\\\\"x\\\\\"/100%%/flipmote\"\n"),
              QByteArray("X-GNOME-Autostart-enabled=true\n"), QByteArray("X-KDE-autostart-after=panel\n"),
              QByteArray("X-LXQt-Need-Tray=true\n"), QByteArray("TryExec=/home/a b/$HOME/\"x\"/100%/flipmote\n")})
            QVERIFY2(text.contains(line), line.constData());

        QCOMPARE(Autostart::setEnabled(false, {}), QString());
        QVERIFY(!Autostart::isEnabled());
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(Autostart::setEnabled(false, {}), QString()); // already off

        // A folder the user cannot write: the switch says so and the state stays as it was.
        // (root writes anywhere; a file where the folder should be stops root as well.)
        QVERIFY(QDir(dir.filePath(QStringLiteral("config"))).rmdir(QStringLiteral("autostart")));
        QFile blocker(dir.filePath(QStringLiteral("config/autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString error = Autostart::setEnabled(true, QStringLiteral("/usr/bin/flipmote"));
        QVERIFY2(error.contains(dir.filePath(QStringLiteral("config/autostart"))), qPrintable(error));
        QVERIFY(!Autostart::isEnabled());
        qunsetenv("XDG_CONFIG_HOME");
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "test_autostart.moc"
