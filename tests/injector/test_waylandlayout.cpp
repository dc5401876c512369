#include "fakes/fakecompositor.h"
#include "injector/waylandlayout.h"

#include <QTemporaryDir>
#include <QtTest>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

using namespace KeyInjector;
using Keymap = FakeCompositor::Keymap;

Q_DECLARE_METATYPE(Keymap)

namespace {

// The answer of the session's settings, told apart from any key a keymap gives.
constexpr unsigned int fallbackCode = 999;

class Fallback final : public KeyLayout
{
public:
    int asked = 0;
    LetterKey letterKey(unsigned long) override
    {
        ++asked;
        return {fallbackCode, {}};
    }
};

// A keymap as a compositor sends it: xkbcommon's text of a layout compiled from names.
Keymap keymapOf(const char *layout, const char *variant = "")
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    Keymap sent{Keymap::text, QByteArray(text ? text : "")};
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return sent;
}

int codeOf(const LetterKey &found)
{
    return found.evdevCode ? int(*found.evdevCode) : -1;
}

} // namespace

// The compositor's keymap as the program's own Wayland client receives it, from a compositor
// that sends what each case gives it. One compositor and one client for all cases, in order:
// each keymap replaces the one before while the connection stays.
class TestWaylandLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        m_compositor = std::make_unique<FakeCompositor>();
        QVERIFY(m_compositor->start());
        qputenv("WAYLAND_DISPLAY", m_compositor->socketName());
    }

    void keymapsAreFollowed_data()
    {
        QTest::addColumn<Keymap>("keymap");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("w");
        QTest::addColumn<QString>("refusal");
        const int none = -1;
        QTest::newRow("fr") << keymapOf("fr") << KEY_B << KEY_Z << QString();
        QTest::newRow("dvorak") << keymapOf("us", "dvorak") << KEY_N << KEY_COMMA << QString();
        QTest::newRow("Greek alone") << keymapOf("gr") << none << none
                                     << QStringLiteral("Wayland 合成器的键盘布局里没有键打出 w");
        QTest::newRow("not a keymap") << Keymap{Keymap::text, "xkb_keymap { garbage"} << none << none
                                      << QStringLiteral("Wayland 合成器的键盘布局无法解析");
        Keymap cut = keymapOf("us");
        cut.kind = Keymap::shortFile;
        QTest::newRow("shorter than announced")
            << cut << none << none
            << QStringLiteral("Wayland 合成器的键盘布局读不出来（大小 %1 字节）").arg(cut.content.size() + 1 + 65536);
        QTest::newRow("no keymap shared: the settings answer")
            << Keymap{Keymap::noKeymap, {}} << int(fallbackCode) << int(fallbackCode) << QString();
        QTest::newRow("de") << keymapOf("de") << KEY_B << KEY_W << QString();
    }

    void keymapsAreFollowed()
    {
        QFETCH(Keymap, keymap);
        QFETCH(int, b);
        QFETCH(int, w);
        QFETCH(QString, refusal);
        m_compositor->setKeymap(keymap);
        QVERIFY(m_compositor->settle());
        const int fallbackBefore = m_fallback.asked;

        const LetterKey forB = m_layout.letterKey(XKB_KEY_b);
        const LetterKey forW = m_layout.letterKey(XKB_KEY_w);
        QCOMPARE(codeOf(forB), b);
        QCOMPARE(codeOf(forW), w);
        QCOMPARE(forW.refusal, refusal);
        QCOMPARE(m_fallback.asked - fallbackBefore, b == int(fallbackCode) ? 2 : 0);
        // One connection however many keymaps came.
        QCOMPARE(m_compositor->connections(), 1);
    }

    // Presses come as fast as a device can write; each reads what was sent without waiting
    // and keeps the one connection.
    void aFloodOfPressesKeepsOneConnection()
    {
        m_compositor->setKeymap(keymapOf("fr"));
        QVERIFY(m_compositor->settle());
        for (int i = 0; i < 2000; ++i)
            QCOMPARE(codeOf(m_layout.letterKey(XKB_KEY_w)), KEY_Z);
        QCOMPARE(m_compositor->connections(), 1);
    }

    // Without a keyboard on the seat, or without a compositor at all, the session's settings
    // answer; a keyboard that comes back brings its keymap.
    void withoutAKeymapTheSettingsAnswer()
    {
        m_compositor->setHasKeyboard(false);
        QVERIFY(m_compositor->settle());
        QCOMPARE(codeOf(m_layout.letterKey(XKB_KEY_w)), int(fallbackCode));
        m_compositor->setHasKeyboard(true);
        QVERIFY(m_compositor->settle());
        QCOMPARE(codeOf(m_layout.letterKey(XKB_KEY_w)), KEY_Z);

        m_compositor.reset();
        QCOMPARE(codeOf(m_layout.letterKey(XKB_KEY_w)), int(fallbackCode));
        qunsetenv("WAYLAND_DISPLAY");
        QCOMPARE(codeOf(m_layout.letterKey(XKB_KEY_w)), int(fallbackCode));

        // A compositor that starts later is asked at the next letter.
        m_compositor = std::make_unique<FakeCompositor>();
        QVERIFY(m_compositor->start());
        qputenv("WAYLAND_DISPLAY", m_compositor->socketName());
        m_compositor->setKeymap(keymapOf("us", "dvorak"));
        QVERIFY(m_compositor->settle());
        QCOMPARE(codeOf(m_layout.letterKey(XKB_KEY_b)), KEY_N);
    }

private:
    QTemporaryDir m_runtime;
    std::unique_ptr<FakeCompositor> m_compositor;
    Fallback m_fallback;
    WaylandLayout m_layout{m_fallback};
};

QTEST_GUILESS_MAIN(TestWaylandLayout)
#include "test_waylandlayout.moc"
