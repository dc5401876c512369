// libFuzzer target over the Broadcaster's intake and the approval gate. The input is a script:
// writes from six centrals, links going up and down, forgets, manager state reports, event-loop
// runs, restarts, a person answering the question on screen (now or a moment later), the
// panel's Allow and Deny, and answers that come after their question is gone. Every step is
// checked against a model of the trust rules and the rules a device in radio range must never
// break.
//
// Input encoding, one byte at a time (a missing byte reads as 0):
//   header: bit 0 the store holds central 0, bit 1 it also holds central 1 in lower case,
//           bit 2 central 0 is stored twice
//   then ops until the input ends, op = byte % 12:
//     0 writes: n = byte % 5 of them, each: central = byte % 6, value (below)
//     1 run the event loop once       2 forget: byte % 8 (0-5 a central, 6 lower-case 1, 7 "")
//     3 a link up: central            4 a link down: central
//     5 manager state: byte % 6       6 service added: byte & 1 = with an error
//     7 restart the Broadcaster (the trusted list must come back from the store)
//     8 the person answers the open question: byte % 4 the button (below); byte & 4 the answer
//       is posted to the event loop, where it arrives late if its question is gone by then
//     9 the panel's Deny: central     10 the panel's Allow: central
//     11 an answer for no question: byte % 4 the button (only while none is open)
//   value: byte % 6: 0 empty, 1 {0}, 2 {1 + byte % 5}, 3 {6 + byte % 250},
//          4 2-4 random bytes, 5 {1 + byte % 5} and 1-3 trailing bytes
//   button: 0 allow, 1 refuse, 2 closed (-1), 3 an unknown button (2)
//
// Run with -max_len (run.sh sets 256 bytes, some hundred steps): a longer script reaches
// nothing a shorter one does not, and costs time on every run.

#include "diag/diag.h"
#include "fakes/fakeperipheral.h"
#include "link/remotelink.h"
#include "peripheral/approvalgate.h"
#include "peripheral/broadcaster.h"
#include "peripheral/remotelabels.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "fuzz_intake: invariant broken: %s %s\n", what, qPrintable(detail));
    std::abort();
}

void require(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

// The detail is made only when the check fails: a run makes thousands of checks, and under the
// sanitizer every string built costs an allocation.
template<typename Detail>
void require(bool ok, const char *what, Detail &&detail)
{
    if (!ok)
        fail(what, detail());
}

// Distinct short labels, so a question and a recent line name exactly one central.
const std::array<QUuid, 6> centrals = {
    QUuid(QStringLiteral("{1a2b0000-0000-4000-8000-000000000001}")),
    QUuid(QStringLiteral("{2b3c0000-0000-4000-8000-000000000002}")),
    QUuid(QStringLiteral("{3c4d0000-0000-4000-8000-000000000003}")),
    QUuid(QStringLiteral("{4d5e0000-0000-4000-8000-000000000004}")),
    QUuid(QStringLiteral("{5e6f0000-0000-4000-8000-000000000005}")),
    QUuid(QStringLiteral("{6f700000-0000-4000-8000-000000000006}")),
};

// Computed once: every step compares against them, and a run is short.
const std::array<QString, 6> &ids()
{
    static const std::array<QString, 6> s = [] {
        std::array<QString, 6> r;
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = centralIdentifierString(centrals[i]);
        return r;
    }();
    return s;
}

const std::array<QString, 6> &labels()
{
    static const std::array<QString, 6> s = [] {
        std::array<QString, 6> r;
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = shortLabel(ids()[i]);
        return r;
    }();
    return s;
}

const QString &idString(int i)
{
    return ids()[size_t(i)];
}

int indexOfCentral(const QUuid &central)
{
    for (int i = 0; i < int(centrals.size()); ++i)
        if (centrals[size_t(i)] == central)
            return i;
    return -1;
}

int indexOfLabel(QStringView label)
{
    for (int i = 0; i < int(centrals.size()); ++i)
        if (labels()[size_t(i)] == label)
            return i;
    return -1;
}

int button(uint8_t byte)
{
    return std::array{0, 1, -1, 2}[byte % 4];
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

// The trust rules as the harness keeps them, step by step, apart from the gate: every step
// compares the two.
struct Model {
    QStringList trusted;
    std::array<bool, 6> asked{};
    std::array<bool, 6> denied{};
    std::deque<int> queue; // waiting behind the question on screen, oldest first
    std::optional<int> onScreen;
    std::array<int, 6> links{}; // links up per central, as the back end reported them
    int withdrawn = 0;          // questions taken away, over the prompt's life
    int secured = 0;            // secureCentral calls on the current manager
    int released = 0;           // forgetCentral calls on the current manager

    bool isTrusted(int who) const { return trusted.contains(idString(who)); }
    // Every request waiting, in the order they came: the one on screen first.
    std::vector<int> waiting() const
    {
        std::vector<int> out;
        if (onScreen)
            out.push_back(*onScreen);
        out.insert(out.end(), queue.cbegin(), queue.cend());
        return out;
    }
    int linkCount() const { return std::accumulate(links.cbegin(), links.cend(), 0); }

    // Every request of this central leaves the queue and the screen.
    void drop(int who)
    {
        std::erase(queue, who);
        if (onScreen == who) {
            onScreen.reset();
            ++withdrawn;
        }
    }

    void approve(int who)
    {
        drop(who);
        if (!isTrusted(who))
            trusted << idString(who);
        asked[size_t(who)] = false;
        denied[size_t(who)] = false;
        ++secured;
    }

    void deny(int who)
    {
        drop(who);
        denied[size_t(who)] = true;
    }
};

class Harness
{
public:
    explicit Harness(Input &in) : in(in)
    {
        prompt->hold = true;
        prompt->duringAsk = [this](const ApprovalQuestion &q) { onAsk(q); };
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
        store->stored = fromTexts(stored);
        model.trusted = stored;
        start();
        require(texts(broadcaster->trustedCentrals()) == stored, "the stored list is not what was loaded");

        while (in.more()) {
            step(in.next() % 12);
            check();
        }
        // Whatever still waits goes up and is answered from the exhausted input: allowed.
        for (int i = 0; i < Broadcaster::approvalQueueLimit + 3; ++i) {
            runLoop();
            if (model.onScreen)
                answerOpen(button(in.next()));
            check();
        }
        require(model.queue.empty() && !model.onScreen, "a request never got its question");
        stop();
        require(prompt->onScreen == 0, "a question outlived the Broadcaster");
    }

    void step(int op)
    {
        switch (op) {
        case 0: {
            const int n = in.next() % 5;
            for (int i = 0; i < n; ++i) {
                const int who = in.next() % 6;
                deliver(Bt::AttRequest{readValue(), Bt::Central{centrals[size_t(who)]}});
            }
            break;
        }
        case 1:
            runLoop();
            break;
        case 2:
            forget(in.next() % 8);
            break;
        case 3: {
            const int who = in.next() % 6;
            const Requests before = requestsTotal;
            {
                InCallback scope(*this);
                broadcaster->peripheralManagerCentralDidConnect(*manager, Bt::Central{centrals[size_t(who)]});
            }
            model.links[size_t(who)] += 1;
            require(requestsTotal == before, "a link asked about a central");
            break;
        }
        case 4: {
            const int who = in.next() % 6;
            {
                InCallback scope(*this);
                broadcaster->peripheralManagerCentralDidDisconnect(*manager, Bt::Central{centrals[size_t(who)]});
            }
            // The back end names only links it reported up; anything else is no news.
            if (model.links[size_t(who)] > 0)
                model.links[size_t(who)] -= 1;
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
            model.links = {};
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
            const QStringList before = texts(broadcaster->trustedCentrals());
            stop();
            require(prompt->onScreen == 0, "a question outlived the Broadcaster");
            start();
            require(texts(broadcaster->trustedCentrals()) == before, "the trusted list did not survive a restart",
                    [&] { return before.join(','); });
            break;
        }
        case 8: {
            const uint8_t byte = in.next();
            if (!model.onScreen)
                break;
            if (!(byte & 4)) {
                answerOpen(button(byte));
                break;
            }
            // The person clicks now; the click reaches the prompt from the event loop, by which
            // time its question may have been taken away, or another may be up.
            const qsizetype question = prompt->questions.size();
            const int chosen = button(byte);
            QMetaObject::invokeMethod(
                prompt.get(),
                [this, question, chosen] {
                    if (!broadcaster)
                        return;
                    if (model.onScreen && prompt->questions.size() == question)
                        answerOpen(chosen);
                    else if (!model.onScreen)
                        lateAnswer(chosen);
                    // A newer question is up: a real prompt never gives it an older click.
                },
                Qt::QueuedConnection);
            break;
        }
        case 9: {
            const int who = in.next() % 6;
            const Requests before = requestsTotal;
            model.deny(who);
            broadcaster->deny(centrals[size_t(who)]);
            require(requestsTotal == before, "a refusal asked about a central");
            compare("the panel's Deny");
            break;
        }
        case 10: {
            const int who = in.next() % 6;
            const Requests before = requestsTotal;
            model.approve(who);
            broadcaster->approve(centrals[size_t(who)]);
            require(requestsTotal == before, "an approval asked about a central");
            compare("the panel's Allow");
            break;
        }
        case 11: {
            const int chosen = button(in.next());
            if (!model.onScreen)
                lateAnswer(chosen);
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

    // The event loop runs once. A request that waited with no question up must be on screen
    // after it: nothing holds (Timing{0, 0}), and the question goes up from the loop only.
    // Posted events are all the loop has to deliver here (no timer runs: check() sees to it, no
    // socket is open), and delivering them alone spares a poll per run of the loop.
    void runLoop()
    {
        const bool due = !model.onScreen && !model.queue.empty();
        const qsizetype asked = prompt->questions.size();
        ++loopDepth;
        QCoreApplication::sendPostedEvents();
        --loopDepth;
        if (broadcaster && due)
            require(prompt->questions.size() > asked, "a waiting request did not go up when the loop ran");
    }

    void forget(int which)
    {
        const QString id = which < 6 ? idString(which) : which == 6 ? idString(1).toLower() : QString();
        const Requests before = requestsTotal;
        model.trusted.removeAll(id);
        if (which < 6) {
            const size_t i = size_t(which);
            model.drop(which);
            model.asked[i] = false;
            model.denied[i] = false;
            requestsSinceForget[i] = 0;
        }
        // A bond is dropped for anything that reads as an identifier.
        if (which < 7)
            ++model.released;
        broadcaster->forget(CentralId::fromText(id));
        require(!texts(broadcaster->trustedCentrals()).contains(id), "a forgotten central is still trusted",
                [&] { return id; });
        require(requestsTotal == before, "a forget asked about a central");
        compare("a forget");
    }

    // The person answers the question on screen; the prompt says so at once.
    void answerOpen(int chosen)
    {
        const int who = *model.onScreen;
        const Requests before = requestsTotal;
        model.onScreen.reset();
        if (chosen == 0)
            model.approve(who);
        else
            model.deny(who);
        prompt->answer(chosen);
        require(requestsTotal == before, "an answer asked about a central");
        if (chosen == 0)
            require(broadcaster->approvals().isTrusted(centrals[size_t(who)]), "an allowed central is not trusted",
                    [&] { return idString(who); });
        compare("an answer");
    }

    // The prompt answers with no question of the gate's open: the answer changes nothing.
    void lateAnswer(int chosen)
    {
        const QStringList trusted = texts(broadcaster->trustedCentrals());
        const QStringList recent = broadcaster->recent();
        const std::optional<QString> pending = broadcaster->pendingRequest();
        const qsizetype calls = manager->calls.size();
        const qsizetype asked = prompt->questions.size();
        const int saves = store->saves;
        emit prompt->answered(chosen);
        require(texts(broadcaster->trustedCentrals()) == trusted && broadcaster->recent() == recent
                    && broadcaster->pendingRequest() == pending && manager->calls.size() == calls
                    && prompt->questions.size() == asked && store->saves == saves,
                "an answer for no question changed something");
        compare("a late answer");
    }

    void deliver(const Bt::AttRequest &request)
    {
        const std::optional<RemoteCommand> command = RemoteCommand::fromData(request.value);
        const int who = indexOfCentral(request.central.identifier.uuid());
        require(who >= 0, "a write from a central nobody sent");
        const Requests expected = command ? expectRequest(who) : requestsTotal;
        const bool due = command && *command != RemoteCommand::ping && model.isTrusted(who);
        writing = request;
        commandRan = false;
        Bt::AttResult answer = Bt::AttResult::valueNotAllowed;
        {
            InCallback scope(*this);
            answer = broadcaster->peripheralManagerDidReceiveWrite(*manager, request);
        }
        writing.reset();
        require(answer == Bt::AttResult::success, "a command write was refused");
        if (due && !commandRan)
            fail("a trusted central's command was dropped");
        settleRequest(expected);
    }

    void onCommand(RemoteCommand command)
    {
        require(writing.has_value(), "a command outside the write callback");
        require(!commandRan, "one request ran two commands");
        const std::optional<RemoteCommand> sent = RemoteCommand::fromData(writing->value);
        require(sent && *sent == command, "a command the central did not send");
        require(command != RemoteCommand::ping, "ping reached onCommand");
        const int who = indexOfCentral(writing->central.identifier.uuid());
        require(who >= 0 && broadcaster->approvals().isTrusted(centrals[size_t(who)]) && model.isTrusted(who),
                "a command from an untrusted central", [&] { return writing->central.identifier.text(); });
        commandRan = true;
    }

    // Sees each line the gate says, before the recent list folds a stranger's lines into one.
    void onGateActivity(const QString &said)
    {
        static const QString head = QStringLiteral("  设备 ");
        static const QString tail = QStringLiteral(" 请求控制，等待确认");
        const QStringView line = QStringView(said).mid(12);
        if (!line.startsWith(head) || !line.endsWith(tail))
            return;
        const int who = indexOfLabel(line.mid(head.size(), line.size() - head.size() - tail.size()));
        require(who >= 0, "a request for an unknown central", [&] { return line.toString(); });
        const size_t i = size_t(who);
        require(!model.isTrusted(who) && !broadcaster->approvals().isTrusted(centrals[size_t(who)]),
                "a trusted central was asked about");
        require(!model.asked[i] && !model.denied[i], "a central asked about or refused was asked again",
                [&] { return idString(who); });
        require(int(model.queue.size()) < Broadcaster::approvalQueueLimit, "the approval queue outgrew its bound");
        requestsSinceForget[i] += 1;
        requestsTotal[i] += 1;
        require(requestsSinceForget[i] <= 1, "a central was asked about twice without a forget",
                [&] { return idString(who); });
        model.asked[i] = true;
        model.queue.push_back(who);
    }

    void onAsk(const ApprovalQuestion &question)
    {
        require(prompt->onScreen == 1, "two questions on screen");
        require(callbackDepth == 0, "a question inside a Bluetooth callback");
        require(loopDepth > 0, "a question went up outside the event loop");
        require(question.messageText == broadcaster->approvals().questionMessage() && question.buttons.size() == 2,
                "a malformed question");
        static const QString head = QStringLiteral("设备 ");
        const QString &text = question.informativeText;
        require(text.startsWith(head), "a question without a device", [&] { return text; });
        const int who = indexOfLabel(QStringView(text).mid(head.size(), 4));
        require(who >= 0, "a question for an unknown central", [&] { return text; });
        shown[size_t(who)] += 1;
        require(shown[size_t(who)] <= requestsTotal[size_t(who)], "a question nobody requested",
                [&] { return idString(who); });
        require(!model.onScreen, "a question went up over another");
        require(!model.queue.empty() && model.queue.front() == who, "questions out of the order asked",
                [&] { return idString(who); });
        require(!model.isTrusted(who) && !model.denied[size_t(who)], "a question about a trusted or refused central",
                [&] { return idString(who); });
        model.queue.pop_front();
        model.onScreen = who;
    }

    // Contact from a central: it is asked about exactly when it is new to this run (or forgotten
    // since) and there is room in the queue; a full queue leaves it for a later contact.
    Requests expectRequest(int who) const
    {
        Requests expected = requestsTotal;
        const size_t i = size_t(who);
        if (!model.isTrusted(who) && !model.asked[i] && !model.denied[i]
            && int(model.queue.size()) < Broadcaster::approvalQueueLimit)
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

    // The gate against the model, after anything that changes either.
    void compare(const char *after)
    {
        const ApprovalGate &gate = broadcaster->approvals();
        const auto where = [after] { return QString::fromUtf8(after); };
        require(texts(gate.trustedCentrals()) == model.trusted, "the trusted list is not what the rules give", [&] {
            return where() + QLatin1String(": ") + texts(gate.trustedCentrals()).join(',') + QLatin1String(" / ")
                   + model.trusted.join(',');
        });
        require(texts(store->stored) == model.trusted, "the store does not hold the trusted list", where);
        require(prompt->onScreen == (model.onScreen ? 1 : 0), "the question on screen is not the one the rules give",
                where);
        require(prompt->withdrawn == model.withdrawn, "a question was taken away wrongly, or left up", where);
        const std::vector<int> waiting = model.waiting();
        require(qsizetype(waiting.size()) == gate.waiting().size(), "a waiting request is not listed, or one too many",
                where);
        for (size_t i = 0; i < waiting.size(); ++i)
            require(gate.waiting().at(qsizetype(i)).identifier == centrals[size_t(waiting[i])],
                    "the waiting requests are not listed in the order they came", where);
        const std::optional<QString> first =
            waiting.empty() ? std::nullopt : std::optional<QString>(labels()[size_t(waiting.front())]);
        require(gate.pendingRequest() == first, "the first waiting request is not the one shown first", where);
        tallyCalls();
        require(secureCalls == model.secured, "an approval did not secure its central, or more did", where);
        require(forgetCalls == model.released, "a forget did not release its central, or more did", where);
    }

    // Counts the manager's new calls only: its log grows with every write of the run.
    void tallyCalls()
    {
        const QStringList &calls = manager->calls;
        for (; scannedCalls < calls.size(); ++scannedCalls) {
            const QString &call = calls[scannedCalls];
            secureCalls += call.startsWith(u"secureCentral:") ? 1 : 0;
            forgetCalls += call.startsWith(u"forgetCentral:") ? 1 : 0;
        }
    }

    void check()
    {
        if (!broadcaster)
            return;
        require(broadcaster->recent().size() <= Broadcaster::recentLimit, "recent holds more than 8 lines");
        // Never below zero nor above the links up, and connected exactly while one is.
        const Broadcaster::Status &status = broadcaster->status();
        if (status.isConnected())
            require(status.count() == model.linkCount() && status.count() > 0, "the count is not the links up",
                    [&] { return QStringLiteral("%1 / %2").arg(status.count()).arg(model.linkCount()); });
        else
            require(status.count() == 0, "a count without the connected status");
        require(prompt->mostOnScreen <= 1, "two questions on screen");
        require(int(model.queue.size()) <= Broadcaster::approvalQueueLimit, "the approval queue outgrew its bound");
        require(!broadcaster->approvals().isHolding(), "a request held back with nothing to wait for");
        compare("a step");
    }

    void start()
    {
        Broadcaster::Environment env;
        env.makeManager = [this](Bt::PeripheralManagerDelegate &delegate) {
            auto m = std::make_unique<FakePeripheralManager>(delegate);
            manager = m.get();
            return m;
        };
        env.approvalPrompt = prompt;
        env.trustStore = store;
        env.approvalTiming = ApprovalGate::Timing{0, 0};
        env.computerName = [] { return QStringLiteral("Fuzz Desk"); };
        broadcaster = std::make_unique<Broadcaster>(std::move(env), log);
        require(manager != nullptr, "no peripheral manager");
        QObject::connect(broadcaster.get(), &Broadcaster::commandReceived, [this](RemoteCommand c) { onCommand(c); });
        QObject::connect(&broadcaster->approvals(), &ApprovalGate::activity,
                         [this](const QString &line) { onGateActivity(line); });
        scannedCalls = 0;
        secureCalls = 0;
        forgetCalls = 0;
        requestsSinceForget = {};
        requestsTotal = {};
        shown = {};
        const QStringList trusted = model.trusted;
        const int withdrawn = model.withdrawn;
        model = Model{};
        model.trusted = trusted;
        model.withdrawn = withdrawn;
    }

    void stop()
    {
        // Closing takes the open question away; whatever was queued comes to nothing.
        if (model.onScreen)
            ++model.withdrawn;
        model.onScreen.reset();
        model.queue.clear();
        broadcaster.reset();
        manager = nullptr;
        require(prompt->withdrawn == model.withdrawn, "closing left a question up");
        // Questions still scheduled by the old Broadcaster, and answers on their way, must come to
        // nothing.
        const qsizetype asked = prompt->questions.size();
        runLoop();
        require(prompt->questions.size() == asked, "a question went up after the Broadcaster was gone");
    }

    // Marks the time spent inside one of the manager's callbacks, which must never ask.
    struct InCallback {
        explicit InCallback(Harness &h) : h(h) { ++h.callbackDepth; }
        ~InCallback() { --h.callbackDepth; }
        Harness &h;
    };

    Input &in;
    int callbackDepth = 0;
    int loopDepth = 0;
    std::shared_ptr<ScriptedPrompt> prompt = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<MemoryTrustStore> store = std::make_shared<MemoryTrustStore>();
    // The program's own log, in the run's temporary data folder: a fuzz run writes far too many
    // lines to keep them in memory.
    Diag::FileLog log;
    std::unique_ptr<Broadcaster> broadcaster;
    FakePeripheralManager *manager = nullptr;
    std::optional<Bt::AttRequest> writing; // the write being delivered
    bool commandRan = false;
    qsizetype scannedCalls = 0;
    int secureCalls = 0;
    int forgetCalls = 0;
    Requests requestsSinceForget{};
    Requests requestsTotal{};
    Requests shown{};
    Model model;
};

} // namespace

// The sanitizer's defaults hold 256 MB of freed memory in quarantine and record a deep stack
// for every allocation: over a long run that is what grew (to 942 MB in 900 s) and where much of
// the time went, not anything the program keeps. A 1 MB quarantine still catches a use soon after
// the free, where a short run's mistakes are; a crash is reproduced with the defaults
// (ASAN_OPTIONS=quarantine_size_mb=256:malloc_context_size=30), which override these.
extern "C" const char *__asan_default_options()
{
    return "quarantine_size_mb=1:malloc_context_size=1";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Nothing here reaches the user's files: the trusted list is in memory, and the only logging
    // of the core (a central renamed) is not driven. Should either change, the settings and the
    // log land in a folder of our own, on tmpfs when there is one, set once for the process.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    static QTemporaryDir dir(base + QStringLiteral("/flipmote-fuzz-XXXXXX"));
    if (!dir.isValid())
        fail("no temporary folder");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Every line of the recent list carries the local time. Without TZ the C library looks at
    // /etc/localtime again for each one; a fixed TZ is read once.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    static int argc = 1;
    static char name[] = "fuzz_intake";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    ids();
    labels();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    Harness harness(in);
    harness.run();
    return 0;
}
