/*
 * Tests two helpers around the program's own file: the path it reports for itself and the request
 * to show that file in the file manager. A private D-Bus daemon stands in for the user's session
 * bus, and its address goes into the environment before the helpers run. The fake file manager
 * registers there under the well-known name and records the request.
 */
#include "injector/keyinjector.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// The file manager as the session bus offers it, recording what it is asked to show.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // One entry per call, each holding that call's URIs, so the size counts requests and not
    // files.
    QList<QStringList> shown;

public slots:
    // The slot's name and its argument types form the D-Bus signature, so changing either would
    // stop the call from arriving.
    void ShowItems(const QStringList &uris, const QString &) { shown << uris; }
};

class TestShortcuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // Without forking, the daemon stays the child that cleanup kills. The address it prints
        // also signals that it is ready.
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        m_bus.start();
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY(m_bus.canReadLine());
        m_address = QString::fromLatin1(m_bus.readLine().trimmed());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toLatin1());
    }

    void cleanupTestCase()
    {
        m_bus.kill();
        // Waits for the exit, so that the QProcess is not destroyed while its child still runs.
        m_bus.waitForFinished();
    }

    void bundlePathNamesTheProgramOrItsImage_data()
    {
        QTest::addColumn<QString>("appImage");
        QTest::addColumn<bool>("isTheImage");

        const QString image = m_dir.filePath(QStringLiteral("Flipmote-x86_64.AppImage"));
        QFile file(image);
        // Opening for writing creates the file; it can stay empty, as it only has to exist.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QTest::newRow("no AppImage") << QString() << false;
        QTest::newRow("AppImage file") << image << true;
        QTest::newRow("AppImage missing") << m_dir.filePath(QStringLiteral("gone.AppImage")) << false;
        QTest::newRow("AppImage is a folder") << m_dir.path() << false;
        // A file of this name exists in the temporary folder, but a relative path must still be
        // ignored.
        QTest::newRow("AppImage relative") << QStringLiteral("Flipmote-x86_64.AppImage") << false;
    }

    void bundlePathNamesTheProgramOrItsImage()
    {
        QFETCH(QString, appImage);
        QFETCH(bool, isTheImage);
        // A null value means the variable is absent, not set to an empty text.
        if (appImage.isNull())
            qunsetenv("APPIMAGE");
        else
            qputenv("APPIMAGE", appImage.toLocal8Bit());
        QCOMPARE(KeyInjector::bundlePath(), isTheImage ? appImage : QCoreApplication::applicationFilePath());
        qunsetenv("APPIMAGE");
    }

    void revealShowsTheProgramInTheFileManager()
    {
        QDBusConnection fake = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-file-manager"));
        QVERIFY(fake.isConnected());
        FakeFileManager manager;
        QVERIFY(fake.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                    QDBusConnection::ExportAllSlots));
        // The name comes after the object, so whoever finds the service also finds the object.
        QVERIFY(fake.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        KeyInjector::revealInFinder();
        // The fake lives in this same process and receives the call through the event loop, which
        // this macro keeps running while it waits.
        QTRY_COMPARE(manager.shown.size(), 1);
        const QStringList expected{QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString()};
        QCOMPARE(manager.shown.first(), expected);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QString m_address;
};

QTEST_GUILESS_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
