// The link range's wire format, the helper's refusals and the pkexec side, without a kernel:
// packets are checked as bytes, the helper is run with what it must refuse, and pkexec is a
// script that runs a stand-in helper.
#include "bluez/keptrange.h"
#include "bluez/linkrangesystem.h"
#include "bluez/mgmtlink.h"
#include "fakes/resident.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::optional<Mgmt::ConnRange>)

class TestLinkRange : public QObject
{
    Q_OBJECT

private slots:
    void encodesOnlyTheRange()
    {
        // Type (LE), length, value (LE): the min entry then the max entry, nothing else that the
        // kernel would also set.
        const Bytes expected{0x17, 0x00, 0x02, 0x06, 0x00, 0x18, 0x00, 0x02, 0x0c, 0x00};
        QCOMPARE(Mgmt::encodeRange({6, 12}), expected);
        const Bytes encoded = Mgmt::encodeRange({24, 3200});
        QCOMPARE(Mgmt::decodeRange(encoded.data(), encoded.size()), std::optional<Mgmt::ConnRange>({24, 3200}));
    }

    void decodesTheReadReply_data()
    {
        QTest::addColumn<Bytes>("reply");
        QTest::addColumn<int>("min"); // -1: nothing
        QTest::addColumn<int>("max");
        // As a kernel sends it: other entries around, one of a single byte.
        QTest::newRow("among others") << Bytes{0x16, 0x00, 0x02, 0x30, 0x00, 0x17, 0x00, 0x02, 0x18, 0x00,
                                               0x18, 0x00, 0x02, 0x28, 0x00, 0x1f, 0x00, 0x01, 0x01}
                                      << 24 << 40;
        QTest::newRow("max missing") << Bytes{0x17, 0x00, 0x02, 0x18, 0x00} << -1 << -1;
        QTest::newRow("entry runs past the end")
            << Bytes{0x17, 0x00, 0x02, 0x18, 0x00, 0x18, 0x00, 0x02, 0x28} << -1 << -1;
        QTest::newRow("torn header") << Bytes{0x17, 0x00, 0x02, 0x18, 0x00, 0x18, 0x00} << -1 << -1;
        QTest::newRow("wrong length is not the entry")
            << Bytes{0x17, 0x00, 0x01, 0x18, 0x18, 0x00, 0x02, 0x28, 0x00} << -1 << -1;
        QTest::newRow("empty") << Bytes{} << -1 << -1;
    }
    void decodesTheReadReply()
    {
        QFETCH(Bytes, reply);
        QFETCH(int, min);
        QFETCH(int, max);
        const auto range = Mgmt::decodeRange(reply.data(), reply.size());
        if (min < 0) {
            QVERIFY(!range);
        } else {
            QVERIFY(range);
            QCOMPARE(int(range->min), min);
            QCOMPARE(int(range->max), max);
        }
    }

    void findsItsOwnAnswer()
    {
        // Command Complete for Read Default System Configuration on index 0, with one entry.
        const Bytes complete{0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x4b, 0x00, 0x00, 0x17, 0x00, 0x02, 0x06, 0x00};
        const auto answer = Mgmt::matchReply(complete.data(), complete.size(), Mgmt::opReadDefaultConfig, 0);
        QVERIFY(answer);
        QVERIFY(answer->ok());
        QCOMPARE(answer->params, (Bytes{0x17, 0x00, 0x02, 0x06, 0x00}));
        // Command Status with Permission Denied for Set on index 1.
        const Bytes status{0x02, 0x00, 0x01, 0x00, 0x03, 0x00, 0x4c, 0x00, 0x14};
        const auto denied = Mgmt::matchReply(status.data(), status.size(), Mgmt::opSetDefaultConfig, 1);
        QVERIFY(denied);
        QCOMPARE(denied->status, Mgmt::Status::permissionDenied);
        // What is not the answer: another index, another command, an event every listener gets
        // (New Settings), a length beyond what came.
        QVERIFY(!Mgmt::matchReply(complete.data(), complete.size(), Mgmt::opReadDefaultConfig, 1));
        QVERIFY(!Mgmt::matchReply(complete.data(), complete.size(), Mgmt::opSetDefaultConfig, 0));
        const Bytes settings{0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x4b, 0x00, 0x00, 0x00};
        QVERIFY(!Mgmt::matchReply(settings.data(), settings.size(), Mgmt::opReadDefaultConfig, 0));
        const Bytes torn{0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x4b, 0x00, 0x00};
        QVERIFY(!Mgmt::matchReply(torn.data(), torn.size(), Mgmt::opReadDefaultConfig, 0));
    }

    void namesAndRanges()
    {
        QCOMPARE(Mgmt::parseIndex("hci0"), std::optional<std::uint16_t>(0));
        QCOMPARE(Mgmt::parseIndex("hci12"), std::optional<std::uint16_t>(12));
        for (const char *bad : {"hci", "hci01", "hci-1", "hci65535", "hci1 ", "0", "HCI0", "hci1x"})
            QVERIFY2(!Mgmt::parseIndex(bad), bad);
        const auto address = Mgmt::parseAddress("aa:BB:cc:DD:ee:01");
        QVERIFY(address);
        QCOMPARE(int((*address)[0]), 0x01); // least significant first, as the kernel keeps it
        QCOMPARE(int((*address)[5]), 0xaa);
        for (const char *bad : {"AA:BB:CC:DD:EE", "AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FG", "AA:BB:CC:DD:EE:FF:"})
            QVERIFY2(!Mgmt::parseAddress(bad), bad);
        // The two ranges meet what the phones accept: Android's peripheral requests down to
        // 7.5 ms; the iPhone's rules, a minimum of 15 ms in steps of 15, both 15 ms allowed.
        QCOMPARE(Mgmt::namedRange("fast"), std::optional<Mgmt::ConnRange>({6, 12}));
        const auto apple = *Mgmt::namedRange("apple");
        QVERIFY(apple.min * 125 >= 1500 && (apple.min * 125) % 1500 == 0);
        QVERIFY(apple.max == apple.min || (apple.max - apple.min) * 125 >= 1500);
        QVERIFY(!Mgmt::namedRange("restore"));
        QVERIFY(!Mgmt::isValid({5, 12}) && !Mgmt::isValid({12, 6}) && !Mgmt::isValid({6, 3201}));
    }

    void helperRefusesAllButItsForms_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("no range") << QStringList{"hci0"};
        QTest::newRow("unknown range") << QStringList{"hci0", "slow"};
        QTest::newRow("a path as adapter") << QStringList{"/dev/null", "fast"};
        QTest::newRow("leading zero") << QStringList{"hci00", "fast"};
        QTest::newRow("option") << QStringList{"--help", "fast"};
        // No caller names the range a root process sets: restore takes no numbers at all, not
        // even valid ones (4 s for every new link, 7.5 ms, another adapter's saved range).
        QTest::newRow("restore 4 s") << QStringList{"hci0", "restore", "3200", "3200"};
        QTest::newRow("restore 7.5 ms") << QStringList{"hci0", "restore", "6", "6"};
        QTest::newRow("restore min above max") << QStringList{"hci0", "restore", "40", "24"};
        QTest::newRow("restore the default") << QStringList{"hci0", "restore", "24", "40"};
        QTest::newRow("restore one number") << QStringList{"hci0", "restore", "24"};
        QTest::newRow("named range with numbers") << QStringList{"hci0", "fast", "6", "12"};
        QTest::newRow("verb first") << QStringList{"restore", "hci0"};
    }
    void helperRefusesAllButItsForms()
    {
        QFETCH(QStringList, arguments);
        QProcess helper;
        helper.start(QStringLiteral(FLIPMOTE_LINK_HELPER_BUILT), arguments);
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 2);
        QVERIFY(helper.readAllStandardError().startsWith("flipmote-link-range: "));
    }

    // What the helper sets and keeps, from the range it finds and the one it kept before.
    void theHelperPutsBackOnlyWhatItFound_data()
    {
        using R = std::optional<Mgmt::ConnRange>;
        using K = Mgmt::Plan::Kept;
        QTest::addColumn<QString>("verb");
        QTest::addColumn<R>("found");
        QTest::addColumn<R>("kept");
        QTest::addColumn<R>("set");
        QTest::addColumn<int>("keptAfter"); // Plan::Kept
        QTest::addColumn<R>("keep");
        const R none, fast{{6, 12}}, apple{{12, 12}}, mine{{16, 32}}, dflt{{24, 40}};
        QTest::newRow("on over the system's range keeps it") << "fast" << mine << none << fast << int(K::write) << mine;
        QTest::newRow("on again over a kept one replaces it")
            << "apple" << dflt << mine << apple << int(K::write) << dflt;
        QTest::newRow("the other family keeps what was kept")
            << "apple" << fast << mine << apple << int(K::leave) << none;
        QTest::newRow("on over an unreadable range") << "fast" << none << none << fast << int(K::leave) << none;
        QTest::newRow("off puts back what was kept") << "restore" << fast << mine << mine << int(K::remove) << none;
        QTest::newRow("off with nothing kept: the default")
            << "restore" << apple << none << dflt << int(K::remove) << none;
        QTest::newRow("off over the system's range: nothing")
            << "restore" << mine << dflt << none << int(K::remove) << none;
        QTest::newRow("off over 4 s set by hand: nothing")
            << "restore" << R{{3200, 3200}} << none << none << int(K::remove) << none;
        QTest::newRow("off, unreadable, kept") << "restore" << none << mine << mine << int(K::remove) << none;
        QTest::newRow("off, unreadable, nothing kept") << "restore" << none << none << none << int(K::remove) << none;
    }
    void theHelperPutsBackOnlyWhatItFound()
    {
        QFETCH(QString, verb);
        QFETCH(std::optional<Mgmt::ConnRange>, found);
        QFETCH(std::optional<Mgmt::ConnRange>, kept);
        QFETCH(std::optional<Mgmt::ConnRange>, set);
        QFETCH(int, keptAfter);
        QFETCH(std::optional<Mgmt::ConnRange>, keep);
        const auto plan = Mgmt::plan(verb.toStdString(), found, kept);
        QVERIFY(plan);
        QCOMPARE(plan->set, set);
        QCOMPARE(int(plan->kept), keptAfter);
        if (keep)
            QCOMPARE(plan->keep, *keep);
        QVERIFY(!Mgmt::plan("slow", found, kept));
        QVERIFY(!Mgmt::plan("restore ", found, kept));
    }

    // The kept range decides what a root process sets later: only a file of the helper's own, in
    // a folder nobody else may write, holding a valid range, counts.
    void keptRangesTrustOnlyTheirOwnFolder()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("kept"));
        const Mgmt::KeptRanges kept(folder.toStdString());
        QVERIFY(!kept.read(0));
        QCOMPARE(kept.write(0, {16, 32}), 0);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(kept.read(0), std::optional<Mgmt::ConnRange>({16, 32}));
        QVERIFY(!kept.read(1));
        QCOMPARE(kept.write(0, {24, 40}), 0);
        QCOMPARE(kept.read(0), std::optional<Mgmt::ConnRange>({24, 40}));
        kept.remove(0);
        QVERIFY(!kept.read(0));

        const auto put = [&](const QByteArray &bytes) {
            QFile file(folder + QStringLiteral("/hci2"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
        };
        for (const QByteArray &bad : {QByteArray("3201 3201\n"), QByteArray("40 24\n"), QByteArray("5 12\n"),
                                      QByteArray("24 40"), QByteArray("24 40\n\n"), QByteArray("-1 40\n"),
                                      QByteArray("24 40x\n"), QByteArray(), QByteArray(1 << 20, '1')}) {
            put(bad);
            QVERIFY2(!kept.read(2), bad.left(20).constData());
        }
        // Not a regular file: a link to a range somebody else wrote, a pipe that never ends.
        QFile::remove(folder + QStringLiteral("/hci2"));
        QFile planted(dir.filePath(QStringLiteral("planted")));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("3200 3200\n");
        planted.close();
        QVERIFY(QFile::link(planted.fileName(), folder + QStringLiteral("/hci3")));
        QVERIFY(!kept.read(3));
        QVERIFY(::mkfifo(QFile::encodeName(folder + QStringLiteral("/hci4")).constData(), 0600) == 0);
        QVERIFY(!kept.read(4));

        // A folder others may write, or a link in its place, is not used at all.
        QCOMPARE(kept.write(5, {16, 32}), 0);
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOther | QFile::ExeOther));
        QVERIFY(!kept.read(5));
        QCOMPARE(kept.write(5, {16, 32}), EPERM);
        const QString linked = dir.filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(folder, linked));
        const Mgmt::KeptRanges throughLink(linked.toStdString());
        QVERIFY(!throughLink.read(5));
        QCOMPARE(throughLink.write(5, {16, 32}), EPERM);
    }

    void outcomesOfTheHelperRun_data()
    {
        QTest::addColumn<QString>("helperExit"); // empty: no helper installed
        QTest::addColumn<bool>("withPkexec");
        QTest::addColumn<QString>("pkexecRefuses"); // what pkexec says as it exits 127 itself
        QTest::addColumn<int>("outcome");
        using O = LinkRangeSystem::Outcome;
        QTest::newRow("done") << "0" << true << QString() << int(O::done);
        QTest::newRow("adapter gone") << "3" << true << QString() << int(O::noAdapter);
        QTest::newRow("old kernel") << "4" << true << QString() << int(O::unsupported);
        QTest::newRow("not permitted") << "5" << true << QString() << int(O::denied);
        QTest::newRow("dialog dismissed") << "126" << true << QString() << int(O::denied);
        QTest::newRow("not authorised") << "127" << true << QString() << int(O::denied);
        QTest::newRow("not authorised, pkexec's words")
            << "0" << true
            << "Error executing command as another user: Not authorized\n\nThis incident has been reported."
            << int(O::denied);
        // pkexec's own texts when polkitd is not there to ask.
        QTest::newRow("polkit not running")
            << "0" << true
            << "Error checking for authorization org.flipmote.link-range: GDBus.Error:org.freedesktop.DBus.Error."
               "ServiceUnknown: The name org.freedesktop.PolicyKit1 was not provided by any .service files"
            << int(O::noPolkit);
        QTest::newRow("no polkit authority")
            << "0" << true << "Error getting authority: Error initializing authority: Could not connect: No such file"
            << int(O::noPolkit);
        QTest::newRow("refused by kernel") << "6" << true << QString() << int(O::failed);
        QTest::newRow("killed") << "kill" << true << QString() << int(O::failed);
        QTest::newRow("no helper") << "" << true << QString() << int(O::notInstalled);
        QTest::newRow("no pkexec") << "0" << false << QString() << int(O::noPkexec);
    }
    void outcomesOfTheHelperRun()
    {
        QFETCH(QString, helperExit);
        QFETCH(bool, withPkexec);
        QFETCH(QString, pkexecRefuses);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("flipmote-link-range"));
        const QString pkexec = dir.filePath(QStringLiteral("pkexec"));
        // The stand-in pkexec runs what it is given, as the real one does once authorised, or
        // refuses as the row says; the helper writes down its arguments and ends as the row says.
        writeScript(pkexec, pkexecRefuses.isEmpty()
                                ? QStringLiteral("exec \"$@\"\n")
                                : QStringLiteral("printf '%s\\n' '%1' >&2\nexit 127\n").arg(pkexecRefuses));
        if (!helperExit.isEmpty()) {
            const QString ending = helperExit == QLatin1String("kill")
                                       ? QStringLiteral("kill -9 $$\n")
                                       : QStringLiteral("echo 'said on the way out' >&2\nexit %1\n").arg(helperExit);
            writeScript(helper,
                        QStringLiteral("echo \"$@\" > '%1'\n").arg(dir.filePath(QStringLiteral("args"))) + ending);
        }
        Bluez::HelperLinkRangeSystem system(helper, withPkexec ? pkexec : dir.filePath(QStringLiteral("missing")));
        QSignalSpy finished(&system, &LinkRangeSystem::finished);
        system.restore(QStringLiteral("hci1"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).value<LinkRangeSystem::Outcome>(), LinkRangeSystem::Outcome(outcome));
        if (withPkexec && !helperExit.isEmpty() && pkexecRefuses.isEmpty()) {
            QFile args(dir.filePath(QStringLiteral("args")));
            QVERIFY(args.open(QIODevice::ReadOnly));
            QCOMPARE(args.readAll().trimmed(), QByteArray("hci1 restore"));
        }
        if (outcome == int(LinkRangeSystem::Outcome::failed) && helperExit != QLatin1String("kill"))
            QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("said on the way out"));
        QTest::qWait(50);
        QCOMPARE(finished.size(), 1); // once per change asked for
    }

    void oneRunAtATime()
    {
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("flipmote-link-range"));
        const QString pkexec = dir.filePath(QStringLiteral("pkexec"));
        writeScript(pkexec, QStringLiteral("exec \"$@\"\n"));
        writeScript(helper, QStringLiteral("sleep 1\nexit 0\n"));
        Bluez::HelperLinkRangeSystem system(helper, pkexec);
        QSignalSpy finished(&system, &LinkRangeSystem::finished);
        system.set(QStringLiteral("hci0"), QStringLiteral("fast"));
        system.set(QStringLiteral("hci0"), QStringLiteral("apple"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 10000);
        QCOMPARE(finished.at(0).at(0).value<LinkRangeSystem::Outcome>(), LinkRangeSystem::Outcome::failed);
        QCOMPARE(finished.at(1).at(0).value<LinkRangeSystem::Outcome>(), LinkRangeSystem::Outcome::done);
    }

    // An authorisation dialog nobody answers must not hold the program when it quits.
    void quittingEndsAHelperThatNeverReturns()
    {
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("flipmote-link-range"));
        const QString pkexec = dir.filePath(QStringLiteral("pkexec"));
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        writeScript(helper, QStringLiteral("exit 0\n"));
        writeScript(pkexec, QStringLiteral("echo $$ > '%1'\nexec sleep 1000\n").arg(pidFile));
        qint64 pid = 0;
        {
            Bluez::HelperLinkRangeSystem system(helper, pkexec);
            system.set(QStringLiteral("hci0"), QStringLiteral("fast"));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 10000);
            QFile file(pidFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            pid = file.readAll().trimmed().toLongLong();
            QVERIFY(pid > 0);
            QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
        }
        // The program reaps its child as it goes, so the process is gone, not a zombie.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    // pkexec is whatever is on PATH and may say anything: a flood is read and dropped as it comes,
    // and what is kept for the log and the panel is one short line with no control characters.
    void whatThePkexecSaysIsBoundedAndPrintable_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("detail");
        using O = LinkRangeSystem::Outcome;
        QTest::newRow("64 MB out, then done") << "head -c 67108864 /dev/zero | tr '\\000' 'x'\nexit 0\n"
                                              << int(O::done) << QString(200, QLatin1Char('x'));
        QTest::newRow("64 MB complained, then a last line")
            << "head -c 67108864 /dev/zero | tr '\\000' 'y' >&2\nprintf '\\nthe last line\\n' >&2\nexit 6\n"
            << int(O::failed) << "the last line";
        QTest::newRow("escape sequences")
            << "printf 'refused \\033[2J\\033]0;owned\\007\\342\\200\\256 here\\n' >&2\nexit 6\n"
            << int(O::failed) << "refused ?[2J?]0;owned?? here";
        QTest::newRow("nothing said") << "exit 6\n" << int(O::failed) << "退出码 6";
    }
    void whatThePkexecSaysIsBoundedAndPrintable()
    {
        QFETCH(QString, script);
        QFETCH(int, outcome);
        QFETCH(QString, detail);
        QTemporaryDir dir;
        const QString helper = dir.filePath(QStringLiteral("flipmote-link-range"));
        const QString pkexec = dir.filePath(QStringLiteral("pkexec"));
        writeScript(helper, QStringLiteral("exit 0\n"));
        writeScript(pkexec, script);
        Bluez::HelperLinkRangeSystem system(helper, pkexec);
        QSignalSpy finished(&system, &LinkRangeSystem::finished);
        const qint64 before = residentKiB();
        system.set(QStringLiteral("hci0"), QStringLiteral("fast"));
        QVERIFY(finished.wait(60000));
        QVERIFY2(residentKiB() - before < 16 * 1024, qPrintable(QString::number(residentKiB() - before)));
        QCOMPARE(finished.at(0).at(0).value<LinkRangeSystem::Outcome>(), LinkRangeSystem::Outcome(outcome));
        QCOMPARE(finished.at(0).at(1).toString(), detail);
    }

private:
    static void writeScript(const QString &path, const QString &body)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_GUILESS_MAIN(TestLinkRange)
#include "test_linkrange.moc"
