#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <vector>

// A real X client: one mapped window that holds the input focus and records the key events
// the server delivers to it. Kept free of Xlib headers so tests can mix it with Qt.
class XKeyRecorder
{
public:
    struct Key {
        bool press = false;
        QString keysym; // XKeysymToString of the key, e.g. "Right"
        bool shift = false;
        friend bool operator==(const Key &, const Key &) = default;
    };

    XKeyRecorder() = default;
    XKeyRecorder(const XKeyRecorder &) = delete;
    XKeyRecorder &operator=(const XKeyRecorder &) = delete;
    ~XKeyRecorder();

    // Connects to the display, shows the window and gives it the focus.
    bool open(const QByteArray &display);
    // Takes the focus back, as a presenter clicks back into the slides after a dialog took it.
    bool focus();
    // Events in arrival order until count have come or the time is up.
    std::vector<Key> take(int count, std::chrono::milliseconds timeout);
    // The moment the next key press arrives, or nothing when the time runs out.
    bool waitForPress(std::chrono::milliseconds timeout, std::chrono::steady_clock::time_point *arrival);

private:
    bool next(std::chrono::steady_clock::time_point deadline, Key *key);

    void *m_display = nullptr;
    unsigned long m_window = 0;
};
