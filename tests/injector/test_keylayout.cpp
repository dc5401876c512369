#include "fakes/xvfbserver.h"
#include "injector/keylayout.h"
#include "injector/sessionlayout.h"
#include "injector/xserverlayout.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Xlib's macros (Bool, Status) must come after Qt's headers.
#include "injector/xtestconnection.h"

#include <X11/keysym.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

using namespace KeyInjector;

namespace {

// The evdev code expected for a letter; -1 for none.
using Code = int;

int codeOf(const LetterKey &found)
{
    return found.evdevCode ? int(*found.evdevCode) : -1;
}

// The layouts a letter must be found in, as RMLVO names, with where b and w sit in each.
void layoutTable()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<Code>("b");
    QTest::addColumn<Code>("w");
    QTest::newRow("us") << "us"
                        << "" << KEY_B << KEY_W;
    QTest::newRow("fr: AZERTY types w on Z") << "fr"
                                             << "" << KEY_B << KEY_Z;
    QTest::newRow("de: QWERTZ moves only y and z") << "de"
                                                   << "" << KEY_B << KEY_W;
    QTest::newRow("dvorak") << "us"
                            << "dvorak" << KEY_N << KEY_COMMA;
    QTest::newRow("Greek alone has no Latin letter") << "gr"
                                                     << "" << -1 << -1;
    QTest::newRow("Russian alone has no Latin letter") << "ru"
                                                       << "" << -1 << -1;
}

void checkLetters(KeyLayout &layout, Code b, Code w)
{
    for (const auto &[letter, expected] : {std::pair{XK_b, b}, std::pair{XK_w, w}}) {
        const LetterKey found = layout.letterKey(letter);
        QCOMPARE(codeOf(found), expected);
        const QString name = letter == XK_b ? QStringLiteral("b") : QStringLiteral("w");
        // A refusal says which letter had no key; a found key needs no reason.
        QCOMPARE(found.refusal.endsWith(QStringLiteral("没有键打出 ") + name), expected < 0);
    }
}

// An xkbcommon keymap compiled from names and a group, as a layout test double.
class CompiledLayout final : public KeyLayout
{
public:
    CompiledLayout(const QString &layout, const QString &variant, unsigned int group = 0) : m_group(group)
    {
        m_context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        const QByteArray l = layout.toLatin1(), v = variant.toLatin1();
        const xkb_rule_names names{"evdev", "pc105", l.constData(), v.constData(), ""};
        m_keymap = xkb_keymap_new_from_names(m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~CompiledLayout() override
    {
        xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_context);
    }
    bool compiled() const { return m_keymap != nullptr; }
    LetterKey letterKey(unsigned long letter) override
    {
        return letterKeyIn(m_keymap, m_group, letter, QStringLiteral("测试布局"));
    }

private:
    xkb_context *m_context = nullptr;
    xkb_keymap *m_keymap = nullptr;
    unsigned int m_group;
};

bool setLayout(const QByteArray &display, const QString &layout, const QString &variant)
{
    QStringList arguments{QStringLiteral("-display"), QString::fromLatin1(display),
                          QStringLiteral("-layout"),  layout,
                          QStringLiteral("-variant"), variant};
    return QProcess::execute(QStringLiteral("setxkbmap"), arguments) == 0;
}

} // namespace

class TestKeyLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char *name : {"XKB_DEFAULT_RULES", "XKB_DEFAULT_MODEL", "XKB_DEFAULT_LAYOUT", "XKB_DEFAULT_VARIANT",
                                 "XKB_DEFAULT_OPTIONS"})
            qunsetenv(name);
    }

    void compiledKeymap_data() { layoutTable(); }

    void compiledKeymap()
    {
        QFETCH(QString, layout);
        QFETCH(QString, variant);
        QFETCH(Code, b);
        QFETCH(Code, w);
        CompiledLayout keymap(layout, variant);
        QVERIFY(keymap.compiled());
        checkLetters(keymap, b, w);
    }

    // With two layouts the active group decides; a layout without Latin letters is no excuse
    // to take one from the group that is not in use.
    void activeGroupDecides()
    {
        CompiledLayout russianFirst(QStringLiteral("ru,us"), QStringLiteral(","), 0);
        checkLetters(russianFirst, -1, -1);
        CompiledLayout usSecond(QStringLiteral("ru,us"), QStringLiteral(","), 1);
        checkLetters(usSecond, KEY_B, KEY_W);
        CompiledLayout frenchSecond(QStringLiteral("us,fr"), QStringLiteral(","), 1);
        checkLetters(frenchSecond, KEY_B, KEY_Z);
    }

    // The same table on a real X server switched with setxkbmap, read the way the program
    // reads it for both routes. The layout changes under one connection between rows, so each
    // row also shows that a switch is followed at the next letter.
    void xServerKeymap_data() { layoutTable(); }

    void xServerKeymap()
    {
        QFETCH(QString, layout);
        QFETCH(QString, variant);
        QFETCH(Code, b);
        QFETCH(Code, w);
        if (!m_server) {
            m_server = std::make_unique<XvfbServer>();
            QVERIFY(m_server->start());
            qputenv("DISPLAY", m_server->display());
        }
        QVERIFY(setLayout(m_server->display(), layout, variant));
        checkLetters(m_xLayout, b, w);
    }

    void xServerGone()
    {
        m_server.reset();
        const LetterKey found = m_xLayout.letterKey(XK_b);
        QVERIFY(!found.evdevCode);
        QVERIFY(found.refusal.contains(QStringLiteral("X 服务器")));
    }

    // The session's settings file, then the environment over it, each followed at the next
    // letter; a layout that does not compile refuses with a reason.
    void sessionSettings()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("keyboard"));
        const auto write = [&](const QByteArray &text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        SessionLayout session(path);

        checkLetters(session, KEY_B, KEY_W); // no file: xkbcommon's default, us
        write("# KEYBOARD CONFIGURATION FILE\nXKBMODEL=\"pc105\"\nXKBLAYOUT=\"fr\"\nXKBVARIANT=\"\"\n"
              "XKBOPTIONS=\"\"\n\nBACKSPACE=\"guess\"\n");
        checkLetters(session, KEY_B, KEY_Z);
        write("XKBLAYOUT=us\nXKBVARIANT='dvorak'\n");
        checkLetters(session, KEY_N, KEY_COMMA);
        qputenv("XKB_DEFAULT_LAYOUT", "fr");
        checkLetters(session, KEY_B, KEY_Z);
        qunsetenv("XKB_DEFAULT_LAYOUT");
        write("XKBLAYOUT=\"no-such-layout\"\n");
        const LetterKey broken = session.letterKey(XK_w);
        QVERIFY(!broken.evdevCode);
        QCOMPARE(broken.refusal, QStringLiteral("会话设置的键盘布局（no-such-layout）无法编译"));
        write("XKBLAYOUT=\"gr\"\n");
        checkLetters(session, -1, -1);
    }

    // A press looks its letter up once: key-down and key-up are one key even if the layout
    // changes in between, and keys that are no letters never ask the layout.
    void pressCodeAsksOncePerPress()
    {
        struct Counting final : KeyLayout {
            int asked = 0;
            LetterKey letterKey(unsigned long) override { return {unsigned(KEY_Q + asked++), {}}; }
        } layout;
        PressCode press(layout);
        QCOMPARE(press.code(letterW), std::optional<unsigned>(KEY_Q));
        QCOMPARE(press.code(letterW), std::optional<unsigned>(KEY_Q));
        QCOMPARE(layout.asked, 1);
        QCOMPARE(press.code(f5), std::optional<unsigned>(KEY_F5));
        QCOMPARE(press.code(rightArrow), std::optional<unsigned>(KEY_RIGHT));
        QCOMPARE(layout.asked, 1);
        QCOMPARE(PressCode(layout).code(letterB), std::optional<unsigned>(KEY_W));
        QVERIFY(!press.code(KeyInjector::KeyCode(999)));
    }

private:
    std::unique_ptr<XvfbServer> m_server;
    XTestConnection m_x;
    XServerLayout m_xLayout{m_x};
};

QTEST_GUILESS_MAIN(TestKeyLayout)
#include "test_keylayout.moc"
