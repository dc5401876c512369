/*
 * Turns the session's configured XKB names into a keymap and looks letters up in it. Each
 * letterKey call gathers the names afresh through sessionNames, compares them with those kept in
 * m_compiled, and has xkbcommon compile only when they differ. A missing context or a failed
 * compile comes back as a LetterKey without a key, with the reason in words.
 */
#include "injector/sessionlayout.h"

#include <QFile>
#include <QRegularExpression>

#include <xkbcommon/xkbcommon.h>

namespace KeyInjector {

namespace {

// A settings file is a few lines; anything longer is not one.
constexpr qint64 maxFileSize = 64 * 1024;

struct Names {
    QByteArray model, layout, variant, options;
    friend bool operator==(const Names &, const Names &) = default;
};

// The environment's names win over the file's, a layout taking its variant along: that is
// how xkbcommon itself reads them.
Names sessionNames(const QString &keyboardFile)
{
    Names names;
    QFile file(keyboardFile);
    if (file.open(QIODevice::ReadOnly) && file.size() <= maxFileSize) {
        // The \2 makes the closing quote match the opening one, or be absent when there was none:
        // XKBLAYOUT="us,de" yields us,de. A line starting with # does not match, and of repeated
        // assignments the last one stays.
        static const QRegularExpression assignment(QStringLiteral(R"(^\s*(XKB\w+)=(["']?)([^"'\n]*)\2\s*$)"),
                                                   QRegularExpression::MultilineOption);
        const QString text = QString::fromUtf8(file.read(maxFileSize));
        for (auto it = assignment.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QByteArray value = match.captured(3).trimmed().toUtf8();
            const QString key = match.captured(1);
            if (key == QLatin1String("XKBMODEL"))
                names.model = value;
            else if (key == QLatin1String("XKBLAYOUT"))
                names.layout = value;
            else if (key == QLatin1String("XKBVARIANT"))
                names.variant = value;
            else if (key == QLatin1String("XKBOPTIONS"))
                names.options = value;
        }
    }
    if (!qEnvironmentVariableIsEmpty("XKB_DEFAULT_MODEL"))
        names.model = qgetenv("XKB_DEFAULT_MODEL");
    if (!qEnvironmentVariableIsEmpty("XKB_DEFAULT_LAYOUT")) {
        // The variant is replaced even when its variable is unset: de with nodeadkeys in the file
        // and only XKB_DEFAULT_LAYOUT=fr set gives fr with no variant.
        names.layout = qgetenv("XKB_DEFAULT_LAYOUT");
        names.variant = qgetenv("XKB_DEFAULT_VARIANT");
    }
    if (!qEnvironmentVariableIsEmpty("XKB_DEFAULT_OPTIONS"))
        names.options = qgetenv("XKB_DEFAULT_OPTIONS");
    return names;
}

const char *orNull(const QByteArray &value)
{
    return value.isEmpty() ? nullptr : value.constData();
}

} // namespace

struct SessionLayout::Compiled {
    Names names;
    xkb_keymap *keymap = nullptr;
    ~Compiled() { xkb_keymap_unref(keymap); }
};

SessionLayout::SessionLayout(QString keyboardFile)
    : m_keyboardFile(std::move(keyboardFile)), m_context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES))
{
    if (m_context)
        xkb_context_set_log_level(m_context, XKB_LOG_LEVEL_CRITICAL);
}

SessionLayout::~SessionLayout()
{
    m_compiled.reset();
    xkb_context_unref(m_context);
}

LetterKey SessionLayout::letterKey(unsigned long letter)
{
    Names names = sessionNames(m_keyboardFile);
    const QString where = QStringLiteral("会话设置的键盘布局（%1）")
                              .arg(names.layout.isEmpty() ? QStringLiteral("us") : QString::fromUtf8(names.layout));
    if (!m_context)
        return {std::nullopt, QStringLiteral("xkbcommon 无法启动，读不到") + where};
    if (!m_compiled || !(m_compiled->names == names)) {
        const xkb_rule_names rmlvo{nullptr, orNull(names.model), orNull(names.layout), orNull(names.variant),
                                   orNull(names.options)};
        auto compiled = std::make_unique<Compiled>();
        // rmlvo points into the buffers of names; moving a QByteArray hands its buffer over, so
        // the pointers still hold for the compile below.
        compiled->names = std::move(names);
        compiled->keymap = xkb_keymap_new_from_names(m_context, &rmlvo, XKB_KEYMAP_COMPILE_NO_FLAGS);
        m_compiled = std::move(compiled);
    }
    // A failed compile is kept as a null keymap under its names, so it is not tried again until
    // the names change.
    if (!m_compiled->keymap)
        return {std::nullopt, where + QStringLiteral("无法编译")};
    // No active group is known here, so the first is used: us out of us,de.
    return letterKeyIn(m_compiled->keymap, 0, letter, where);
}

} // namespace KeyInjector
