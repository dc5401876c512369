#pragma once

#include <QByteArray>
#include <QStringList>

#include <chrono>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// A private Xvfb on a display number the server picks itself (-displayfd), so runs in
// parallel never collide. Stopped, and waited for, on destruction.
class XvfbServer
{
public:
    // screen as Xvfb takes it: "WIDTHxHEIGHTxDEPTH".
    explicit XvfbServer(QByteArray screen = "320x240x24") : m_screen(std::move(screen)) {}
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    ~XvfbServer() { stop(); }

    // extraArguments e.g. {"-extension", "XTEST"} for a server without XTEST.
    bool start(const QStringList &extraArguments = {})
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        constexpr int childFd = 9;
        // -noreset: by default the server resets when its last client leaves, and a client that
        // connects meanwhile (the next start after a killed program) can be turned away.
        QList<QByteArray> arguments{"Xvfb",      "-displayfd", QByteArray::number(childFd),
                                    "-nolisten", "tcp",        "-noreset",
                                    "-screen",   "0",          m_screen};
        for (const QString &each : extraArguments)
            arguments << each.toLocal8Bit();
        std::vector<char *> argv;
        for (QByteArray &each : arguments)
            argv.push_back(each.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], childFd);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            m_pid = -1;
            ::close(pipeFds[0]);
            return false;
        }

        QByteArray number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!number.endsWith('\n') && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{pipeFds[0], POLLIN, 0};
            if (::poll(&fd, 1, 200) <= 0)
                continue;
            char buffer[16];
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            number.append(buffer, got);
        }
        ::close(pipeFds[0]);
        if (!number.endsWith('\n')) {
            stop();
            return false;
        }
        m_display = ':' + number.trimmed();
        return true;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    // ":N"
    const QByteArray &display() const { return m_display; }

private:
    QByteArray m_screen;
    pid_t m_pid = -1;
    QByteArray m_display;
};
