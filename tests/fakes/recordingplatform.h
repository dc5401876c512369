#pragma once

#include "injector/injectorplatform.h"

#include <QStringList>

#include <utility>
#include <vector>

// A key sink that records what tap asks of the platform instead of posting anything.
class RecordingPlatform final : public KeyInjector::Platform
{
public:
    struct Posted {
        KeyInjector::KeyCode key;
        bool keyDown;
        KeyInjector::EventFlags flags;
        friend bool operator==(const Posted &, const Posted &) = default;
    };

    // What the platform reports and can make; set per case.
    bool trusted = false;
    bool preflight = false;
    bool sourceAvailable = true;
    bool makesKeyDown = true;
    bool makesKeyUp = true;
    // The route its sources report; the real layer's choice follows the reads.
    KeyInjector::Route route = KeyInjector::Route::uinput;
    // What a source says when it has no event for a key.
    QString refusal = QStringLiteral("布局里没有这个键");
    QString frontClass; // the window in front, as frontWindowClass reports it
    // The state a fresh event starts with, as if a modifier were held down.
    KeyInjector::EventFlags startingFlags = KeyInjector::flagShift | 0x100;

    // What was asked of it.
    QStringList calls;
    std::vector<Posted> posted;
    std::vector<std::pair<int, int>> moved; // pointer motion, one entry per move

    bool isTrusted() override
    {
        calls << QStringLiteral("isTrusted");
        return trusted;
    }

    bool preflightPost() override
    {
        calls << QStringLiteral("preflightPost");
        return preflight;
    }

    QString frontWindowClass() override { return frontClass; }

    std::unique_ptr<KeyInjector::EventSource> createEventSource(bool trustedRead, bool preflightRead) override
    {
        calls << QStringLiteral("createEventSource(%1,%2)").arg(trustedRead).arg(preflightRead);
        if (!sourceAvailable)
            return nullptr;
        return std::make_unique<Source>(*this);
    }

    std::unique_ptr<KeyInjector::PointerSource> createPointerSource(bool trustedRead, bool preflightRead) override
    {
        calls << QStringLiteral("createPointerSource(%1,%2)").arg(trustedRead).arg(preflightRead);
        if (!sourceAvailable)
            return nullptr;
        return std::make_unique<Pointer>(*this);
    }

private:
    class Pointer final : public KeyInjector::PointerSource
    {
    public:
        explicit Pointer(RecordingPlatform &owner) : m_owner(owner) {}
        void move(int dx, int dy) override { m_owner.moved.emplace_back(dx, dy); }

    private:
        RecordingPlatform &m_owner;
    };

    class Source final : public KeyInjector::EventSource
    {
    public:
        explicit Source(RecordingPlatform &owner) : m_owner(owner) {}

        std::optional<KeyInjector::KeyEvent> keyboardEvent(KeyInjector::KeyCode key, bool keyDown) override
        {
            if (keyDown ? !m_owner.makesKeyDown : !m_owner.makesKeyUp)
                return std::nullopt;
            return KeyInjector::KeyEvent{key, keyDown, m_owner.startingFlags};
        }

        QString refusal() const override { return m_owner.refusal; }
        KeyInjector::Route route() const override { return m_owner.route; }

        void post(const KeyInjector::KeyEvent &event) override
        {
            m_owner.posted.push_back({event.key, event.keyDown, event.flags});
        }

    private:
        RecordingPlatform &m_owner;
    };
};
