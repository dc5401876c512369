// libFuzzer target over the Broadcaster's intake and trust flows. The input is a script: batches
// of writes from six centrals, subscriptions, forgets, manager state reports, event-loop runs
// and restarts, with dialogs answered (and further work done inside their modal loop) as the
// input says. Every step is checked against the rules a device in radio range must never break.
//
// Input encoding, one byte at a time (a missing byte reads as 0):
//   header: bit 0 the store holds central 0, bit 1 it also holds central 1 in lower case,
//           bit 2 central 0 is stored twice
//   then ops until the input ends, op = byte % 8:
//     0 write batch: n = byte % 5 requests, each: central = byte % 6, value (below)
//     1 run the event loop once       2 forget: byte % 8 (0-5 a central, 6 lower-case 1, 7 "")
//     3 subscribe: central            4 unsubscribe: central
//     5 manager state: byte % 6       6 service added: byte & 1 = with an error
//     7 restart the Broadcaster (the trusted list must come back from the store)
//   value: byte % 6: 0 empty, 1 {0}, 2 {1 + byte % 5}, 3 {6 + byte % 250},
//          4 2-4 random bytes, 5 {1 + byte % 5} and 1-3 trailing bytes
//   inside a dialog: byte % 4 nested ops (op = byte % 7, as above), then the answer byte % 4:
//     0 allow, 1 refuse, 2 closed, 3 an unknown button

#include "fakes/fakeperipheral.h"
#include "link/remotelink.h"
#include "peripheral/broadcaster.h"
#include "peripheral/trustsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_intake: invariant broken: %s %s\n", what, qPrintable(detail));
    std::abort();
}

void require(bool ok, const char *what, const QString &detail = {})
{
    if (!ok)
        fail(what, detail);
}

// Distinct short labels, so a dialog and a recent line name exactly one central.
const std::array<QUuid, 6> centrals = {
    QUuid(QStringLiteral("{1a2b0000-0000-4000-8000-000000000001}")),
    QUuid(QStringLiteral("{2b3c0000-0000-4000-8000-000000000002}")),
    QUuid(QStringLiteral("{3c4d0000-0000-4000-8000-000000000003}")),
    QUuid(QStringLiteral("{4d5e0000-0000-4000-8000-000000000004}")),
    QUuid(QStringLiteral("{5e6f0000-0000-4000-8000-000000000005}")),
    QUuid(QStringLiteral("{6f700000-0000-4000-8000-000000000006}")),
};

QString idString(int i) { return centralIdentifierString(centrals[size_t(i)]); }

int indexOfId(const QString &id)
{
    for (int i = 0; i < int(centrals.size()); ++i)
        if (idString(i) == id)
            return i;
    return -1;
}

int indexOfLabel(const QString &label)
{
    for (int i = 0; i < int(centrals.size()); ++i)
        if (shortLabel(idString(i)) == label)
            return i;
    return -1;
}

class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    uint8_t next() { return m_pos < m_size ? m_data[m_pos++] : 0; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Approval requests seen, per central.
using Requests = std::array<int, 6>;

// One batch handed to the write callback, and what the Broadcaster has done with it so far.
struct Batch {
    QList<Bt::AttRequest> requests;
    std::vector<int> answers;
    int lastAnswered = -1;
    bool commandDue = false;  // the last answered request must reach onCommand
    bool commandRan = false;
    Requests requestExpected{};  // request counts once the last answered request is handled
};

class Harness
{
public:
    explicit Harness(Input &in) : in(in)
    {
        // The dialog runs the input's nested ops while it is on screen, as a modal loop would.
        prompt->duringAsk = [this](const ApprovalQuestion &q) {
            const int answer = onAsk(q);
            prompt->answers.clear();
            if (answer != -1)
                prompt->answers.push_back(answer);
        };
    }

    void run()
    {
        const uint8_t header = in.next();
        QStringList stored;
        if (header & 1)
            stored << idString(0);
        if (header & 2)
            stored << idString(1).toLower();
        if (header & 4)
            stored << idString(0);
        resetStore(stored);
        start();
        require(broadcaster->trustedCentrals() == stored, "the stored list is not what was loaded");

        while (in.more()) {
            step(in.next() % 8);
            check();
        }
        // Whatever is still queued gets shown and answered from the exhausted input.
        for (int i = 0; i < Broadcaster::approvalQueueLimit + 3; ++i) {
            QCoreApplication::processEvents();
            checkAnswers();
            check();
        }
        stop();
    }

    void step(int op)
    {
        checkAnswers();
        switch (op) {
        case 0: {
            const int n = in.next() % 5;
            QList<Bt::AttRequest> requests;
            for (int i = 0; i < n; ++i) {
                const int who = in.next() % 6;
                requests << Bt::AttRequest{readValue(), Bt::Central{centrals[size_t(who)]}, nextToken++};
            }
            deliver(requests);
            break;
        }
        case 1:
            QCoreApplication::processEvents();
            break;
        case 2: {
            const int which = in.next() % 8;
            const QString id = which < 6 ? idString(which) : which == 6 ? idString(1).toLower() : QString();
            const Requests before = requestsTotal;
            broadcaster->forget(id);
            require(!broadcaster->trustedCentrals().contains(id), "a forgotten central is still trusted", id);
            require(requestsTotal == before, "a forget asked about a central");
            if (which < 6) {
                requestsSinceForget[size_t(which)] = 0;
                asked[size_t(which)] = false;
                denied[size_t(which)] = false;
            }
            break;
        }
        case 3: {
            const int who = in.next() % 6;
            const Requests expected = expectRequest(who);
            {
                InCallback scope(*this);
                broadcaster->peripheralManagerCentralDidSubscribe(*manager, Bt::Central{centrals[size_t(who)]},
                                                                  RemoteLink::command());
            }
            settleRequest(expected);
            break;
        }
        case 4: {
            const Bt::Central central{centrals[in.next() % 6]};
            InCallback scope(*this);
            broadcaster->peripheralManagerCentralDidUnsubscribe(*manager, central, RemoteLink::command());
            break;
        }
        case 5: {
            const int state = in.next() % 6;
            const Requests before = requestsTotal;
            const qsizetype published = manager->services.size();
            {
                InCallback scope(*this);
                manager->reportState(state);
            }
            // Every powered-on report publishes again, whatever was refused before.
            if (state == Bt::statePoweredOn)
                require(manager->services.size() == published + 1
                            && manager->calls.last() == QLatin1String("addService"),
                        "a powered-on report did not publish");
            else
                require(manager->services.size() == published, "published while not powered on");
            require(requestsTotal == before, "a state report asked about a central");
            break;
        }
        case 6: {
            std::optional<Bt::Error> error;
            if (in.next() & 1)
                error = Bt::Error{QStringLiteral("refused")};
            const Bt::Service service = manager->services.isEmpty() ? Bt::Service{} : manager->services.last();
            InCallback scope(*this);
            broadcaster->peripheralManagerDidAddService(*manager, service, error);
            break;
        }
        case 7: {
            const QStringList before = broadcaster->trustedCentrals();
            stop();
            start();
            require(broadcaster->trustedCentrals() == before, "the trusted list did not survive a restart",
                    before.join(','));
            break;
        }
        }
    }

    QByteArray readValue()
    {
        switch (in.next() % 6) {
        case 0:
            return {};
        case 1:
            return QByteArray(1, '\0');
        case 2:
            return QByteArray(1, char(1 + in.next() % 5));
        case 3:
            return QByteArray(1, char(6 + in.next() % 250));
        case 4: {
            QByteArray v;
            const int n = 2 + in.next() % 3;
            for (int i = 0; i < n; ++i)
                v.append(char(in.next()));
            return v;
        }
        default: {
            QByteArray v(1, char(1 + in.next() % 5));
            const int n = 1 + in.next() % 3;
            for (int i = 0; i < n; ++i)
                v.append(char(in.next()));
            return v;
        }
        }
    }

    void deliver(const QList<Bt::AttRequest> &requests)
    {
        Batch batch;
        batch.requests = requests;
        batch.answers.assign(size_t(requests.size()), 0);
        batch.requestExpected = requestsTotal;
        batches.push_back(&batch);
        {
            InCallback scope(*this);
            broadcaster->peripheralManagerDidReceiveWriteRequests(*manager, requests);
        }
        batches.pop_back();
        settleCommand(batch);
        settleRequest(batch.requestExpected);
        for (size_t i = 0; i < batch.answers.size(); ++i)
            require(batch.answers[i] == 1, "a write was not answered exactly once",
                    QString::number(batch.answers[i]));
    }

    // The request answered last was due a key press; it must have had it before anything else.
    static void settleCommand(const Batch &batch)
    {
        if (batch.commandDue && !batch.commandRan)
            fail("a trusted central's command was dropped");
    }

    void onRespond(const Bt::AttRequest &request)
    {
        require(!batches.empty(), "an answer outside the write callback");
        Batch &batch = *batches.back();
        int index = -1;
        for (int i = 0; i < int(batch.requests.size()); ++i)
            if (batch.requests[i].token == request.token)
                index = i;
        require(index >= 0, "an answer to a request of another batch", QString::number(request.token));
        require(index == batch.lastAnswered + 1, "requests answered out of order");
        settleCommand(batch);
        settleRequest(batch.requestExpected);
        batch.answers[size_t(index)] += 1;
        batch.lastAnswered = index;
        const std::optional<RemoteCommand> command = RemoteCommand::fromData(request.value);
        const int who = indexOfId(centralIdentifierString(request.central.identifier));
        batch.commandDue = command && *command != RemoteCommand::ping && trusted(who);
        batch.commandRan = false;
        batch.requestExpected = command ? expectRequest(who) : requestsTotal;
    }

    void onCommand(RemoteCommand command)
    {
        manager->calls << QStringLiteral("command:%1").arg(command.rawValue());
        require(!batches.empty(), "a command outside the write callback");
        Batch &batch = *batches.back();
        require(batch.lastAnswered >= 0, "a command before its request was answered");
        require(!batch.commandRan, "one request ran two commands");
        const Bt::AttRequest &request = batch.requests[batch.lastAnswered];
        const std::optional<RemoteCommand> sent = RemoteCommand::fromData(request.value);
        require(sent && *sent == command, "a command the central did not send");
        require(command != RemoteCommand::ping, "ping reached onCommand");
        const QString id = centralIdentifierString(request.central.identifier);
        require(broadcaster->trustedCentrals().contains(id), "a command from an untrusted central", id);
        batch.commandRan = true;
    }

    // Sees each line as it is prepended (the list only grows by a prepend and shrinks by a trim).
    void onRecentChanged()
    {
        const QStringList &recent = broadcaster->recent();
        const bool added = recent.size() > recentSize;
        recentSize = recent.size();
        if (!added)
            return;
        static const QString head = QStringLiteral("  设备 ");
        static const QString tail = QStringLiteral(" 请求控制，等待确认");
        const QString line = recent.first().mid(12);
        if (!line.startsWith(head) || !line.endsWith(tail))
            return;
        const int who = indexOfLabel(line.mid(head.size(), line.size() - head.size() - tail.size()));
        require(who >= 0, "a request for an unknown central", line);
        require(!broadcaster->trustedCentrals().contains(idString(who)), "a trusted central was asked about");
        requestsSinceForget[size_t(who)] += 1;
        requestsTotal[size_t(who)] += 1;
        asked[size_t(who)] = true;
        require(requestsSinceForget[size_t(who)] <= 1, "a central was asked about twice without a forget",
                idString(who));
    }

    int onAsk(const ApprovalQuestion &question)
    {
        checkAnswers();
        require(prompt->onScreen <= 1, "two dialogs on screen");
        require(callbackDepth == 0, "a dialog inside a Bluetooth callback");
        require(question.messageText == Broadcaster::approvalMessageText && question.buttons.size() == 2,
                "a malformed dialog");
        static const QString head = QStringLiteral("设备 ");
        const QString &text = question.informativeText;
        require(text.startsWith(head), "a dialog without a device", text);
        const int who = indexOfLabel(text.mid(head.size(), 4));
        require(who >= 0, "a dialog for an unknown central", text);
        shown[size_t(who)] += 1;
        require(shown[size_t(who)] <= requestsTotal[size_t(who)], "a dialog nobody requested", idString(who));

        for (int n = in.next() % 4; n > 0; --n) {
            step(in.next() % 7);
            check();
        }
        const int answer = std::array{0, 1, -1, 2}[in.next() % 4];
        if (answer == 0) {
            pendingAllows.push_back(who);
            asked[size_t(who)] = false;
            denied[size_t(who)] = false;
        } else {
            denied[size_t(who)] = true;
        }
        return answer;
    }

    // An allowed central must be trusted by the time the harness next gets control: the next step
    // or the next dialog, before either can forget it.
    void checkAnswers()
    {
        for (const int who : pendingAllows)
            require(broadcaster->trustedCentrals().contains(idString(who)), "an allowed central is not trusted",
                    idString(who));
        pendingAllows.clear();
    }

    bool trusted(int who) const { return broadcaster->trustedCentrals().contains(idString(who)); }

    int queued() const
    {
        int n = 0;
        for (size_t i = 0; i < centrals.size(); ++i)
            n += requestsTotal[i] - shown[i];
        return n;
    }

    // Contact from a central: it is asked about exactly when it is new to this run (or forgotten
    // since) and there is room in the queue; a full queue leaves it for a later contact.
    Requests expectRequest(int who) const
    {
        Requests expected = requestsTotal;
        const size_t i = size_t(who);
        if (!trusted(who) && !asked[i] && !denied[i] && queued() < Broadcaster::approvalQueueLimit)
            expected[i] += 1;
        return expected;
    }

    void settleRequest(const Requests &expected) const
    {
        for (size_t i = 0; i < centrals.size(); ++i) {
            if (requestsTotal[i] < expected[i])
                fail("a new central was not asked about", idString(int(i)));
            if (requestsTotal[i] > expected[i])
                fail("a central was asked about out of turn or past a full queue", idString(int(i)));
        }
    }

    void check()
    {
        require(broadcaster->recent().size() <= Broadcaster::recentLimit, "recent holds more than 8 lines");
        require(broadcaster->status().count() >= 0, "a negative subscriber count");
        require(prompt->mostOnScreen <= 1, "two dialogs on screen");
        require(queued() <= Broadcaster::approvalQueueLimit, "the approval queue outgrew its bound");
    }

    void start()
    {
        Broadcaster::Environment env;
        env.makeManager = [this](Bt::PeripheralManagerDelegate &delegate) {
            auto m = std::make_unique<FakePeripheralManager>(delegate);
            manager = m.get();
            manager->onRespond = [this](const Bt::AttRequest &r) { onRespond(r); };
            return m;
        };
        env.approvalPrompt = prompt;
        env.computerName = [] { return QStringLiteral("Fuzz Desk"); };
        broadcaster = std::make_unique<Broadcaster>(std::move(env));
        require(manager != nullptr, "no peripheral manager");
        broadcaster->onCommand = [this](RemoteCommand c) { onCommand(c); };
        QObject::connect(broadcaster.get(), &Broadcaster::recentChanged, [this] { onRecentChanged(); });
        recentSize = 0;
        requestsSinceForget = {};
        requestsTotal = {};
        shown = {};
        asked = {};
        denied = {};
        pendingAllows.clear();
    }

    void stop()
    {
        broadcaster.reset();
        manager = nullptr;
        // Dialogs still queued for the old Broadcaster must come to nothing.
        QCoreApplication::processEvents();
    }

    static void resetStore(const QStringList &list)
    {
        QSettings store(QStringLiteral("Flipmote"), QStringLiteral("Flipmote"));
        store.clear();
        if (!list.isEmpty())
            store.setValue(QLatin1String(TrustSettings::key), list);
        store.sync();
    }

    // Marks the time spent inside one of the manager's callbacks, which must never show a dialog.
    struct InCallback {
        explicit InCallback(Harness &h) : h(h) { ++h.callbackDepth; }
        ~InCallback() { --h.callbackDepth; }
        Harness &h;
    };

    Input &in;
    int callbackDepth = 0;
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::unique_ptr<Broadcaster> broadcaster;
    FakePeripheralManager *manager = nullptr;
    std::vector<Batch *> batches;
    quint64 nextToken = 1;
    qsizetype recentSize = 0;
    Requests requestsSinceForget{};
    Requests requestsTotal{};
    Requests shown{};
    // What this run has recorded about each central, as the trust rules keep it.
    std::array<bool, 6> asked{};
    std::array<bool, 6> denied{};
    std::vector<int> pendingAllows;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The trust store lives under XDG_CONFIG_HOME; it must point at our own folder before the
    // first QSettings is made. tmpfs when there is one: every save syncs the file.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/flipmote-fuzz-XXXXXX"));
    if (!dir.isValid())
        fail("no temporary folder");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    static int argc = 1;
    static char name[] = "fuzz_intake";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    Harness harness(in);
    harness.run();
    return 0;
}
