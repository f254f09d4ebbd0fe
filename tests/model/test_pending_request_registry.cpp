// SPDX-License-Identifier: MIT
// What every agent's registry does the same way, run over each agent's registry: one row per agent.
#include "claude/claude_pending_request_registry.h"
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"
#include "support/manual_timers.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace quorrel;
using namespace std::chrono_literals;

// These metatypes let AgentKind and an optional AnswerPlace be QTest columns. An empty optional
// marks rows where no ending should be heard.
Q_DECLARE_METATYPE(quorrel::AgentKind)
Q_DECLARE_METATYPE(std::optional<quorrel::AnswerPlace>)

namespace {

// Long enough that it never fires unless the test moves time that far.
constexpr auto longTimeout = 1h;

// One reply a registration received: whether it carried the user's answer (else the agent is left to ask in
// its own terminal, or told nothing).
struct Reply {
    // The name the test gave the request, as passed to Rig::add. Replies of several requests share
    // one list, so this tells them apart.
    QString name;
    bool answered = false;

    // Defaulted equality lets QCOMPARE check whole lists of replies, in order.
    friend bool operator==(const Reply&, const Reply&) = default;
};

// The expected list when exactly one reply has arrived, for one request.
QList<Reply> onlyReply(const QString& name, bool answered) {
    return {Reply{name, answered}};
}

// One agent's registry as the shared tests drive it. Requests are named; each has one question, on the
// session given, and one answer that makes a valid response to it.
class Rig {
public:
    virtual ~Rig() = default;

    // The agent-neutral interface through which the tests resolve, cancel and subscribe.
    virtual PendingRequestSource& source() = 0;
    // Registers the request `name` (with `questions` questions), recording its replies.
    virtual void add(const QString& name, const QString& session = QStringLiteral("s1"),
                     std::chrono::milliseconds timeout = longTimeout, int questions = 1,
                     const Origin& origin = Origin::thisMachine()) = 0;
    // Registers `name` with a reply of the test's own.
    virtual void addCalling(const QString& name, std::function<void()> reply) = 0;
    // Maps a test's name to the registry's key. The two rigs make different keys, so tests go
    // through keyOf and not through raw names.
    virtual QString keyOf(const QString& name) const = 0;
    // An answer that fits the request's first question, keyed by the question id the rig's request
    // builder gives it.
    virtual AnswerMap answerFor(const QString& name) const = 0;
    virtual QStringList pending() const = 0; // the keys, in the registry's order
    virtual bool contains(const QString& name) const = 0;
    virtual void shutdown() = 0;
    // Ends `name` as answered elsewhere (the agent stopped asking).
    virtual void withdraw(const QString& name) = 0;
    virtual qsizetype subscriberCount() const = 0;
    // A pattern for the log line of a refused request.
    virtual QString refusalPattern(const QString& name) const = 0;

    // The tests expect true while the request waits, and false once it has ended or was never
    // added.
    bool answer(const QString& name) { return source().resolve(keyOf(name), answerFor(name)); }
    void cancel(const QString& name) { source().cancel(keyOf(name)); }

    // Filters the shared list down to one request's replies, keeping the order in which they ran.
    QList<Reply> repliesOf(const QString& name) const {
        QList<Reply> found;
        for (const Reply& reply : replies) {
            if (reply.name == name)
                found.append(reply);
        }
        return found;
    }

    // Handed to each registry, so timeouts fire only when a test calls advance. running tells how
    // many are armed.
    ManualTimers timers;
    // Every reply that any registration of this rig received, in the order they ran.
    QList<Reply> replies;
};

class ClaudeRig : public Rig {
public:
    // makeRig passes a null store and default limits unless a test gives its own.
    ClaudeRig(AgentSessionStore* store, PendingRequestLimits limits) : registry(store, limits, &timers) {}

    PendingRequestSource& source() override { return registry; }
    void add(const QString& name, const QString& session, std::chrono::milliseconds timeout, int questions,
             const Origin& origin) override {
        registry.registerAndWait(
            request(name, session, questions, origin), timeout, [this, name](const QByteArray& body) {
                // ClaudePendingRequestRegistry replies with bytes, and its fallback bytes mean no
                // answer. Any other body is recorded as answered.
                replies.append(Reply{name, body != ClaudePermissionRequest::fallbackBytes()});
            });
    }
    void addCalling(const QString& name, std::function<void()> reply) override {
        // The test's own reply ignores the body, so the only thing observed is that it ran.
        registry.registerAndWait(request(name, QStringLiteral("s1"), 1, {}), longTimeout,
                                 [reply = std::move(reply)](const QByteArray&) { reply(); });
    }
    // Claude requests are keyed by their request id, which is the name unchanged.
    QString keyOf(const QString& name) const override { return name; }
    AnswerMap answerFor(const QString& name) const override {
        // Answers question 0 with "yes". The key is the id request() gives the first question.
        return {{name + QStringLiteral(":0"), {QStringLiteral("yes")}}};
    }
    QStringList pending() const override {
        QStringList keys;
        for (const ClaudePermissionRequest& request : registry.pendingRequests())
            keys.append(request.requestID);
        return keys;
    }
    bool contains(const QString& name) const override { return registry.contains(name); }
    void shutdown() override { registry.shutdown(); }
    void withdraw(const QString& name) override { registry.withdraw(name); }
    qsizetype subscriberCount() const override { return registry.subscriberCount(); }
    QString refusalPattern(const QString& name) const override {
        // %1 takes the name, and the anchors make the pattern match the whole log line.
        return QStringLiteral(
                   "^Permission request %1 of session s1 refused \\(.*\\): Claude Code asks in its terminal$")
            .arg(name);
    }

    static ClaudePermissionRequest request(const QString& name, const QString& session, int questions,
                                           const Origin& origin) {
        ClaudePermissionRequest request;
        request.sessionID = session;
        request.requestID = name;
        request.origin = origin;
        // Question ids are the name, a colon and the index, e.g. r1:0 and r1:1, so each question
        // of one request has its own id.
        for (int i = 0; i < questions; ++i)
            request.questions.append(
                AgentQuestion{name + QStringLiteral(":%1").arg(i), QStringLiteral("Q?"), {}, true, false});
        request.toolInput = {{"questions", {{{"question", "Q?"}}}}};
        return request;
    }

    ClaudePendingRequestRegistry registry;
};

class CodexRig : public Rig {
public:
    // The registry's own default timeout is set to longTimeout, and the refusal setting is the
    // registry's default.
    CodexRig(AgentSessionStore* store, PendingRequestLimits limits)
        : registry(longTimeout, store, limits, CodexPendingRequestRegistry::defaultRefusalQuiet, &timers) {}

    PendingRequestSource& source() override { return registry; }
    void add(const QString& name, const QString& session, std::chrono::milliseconds timeout, int questions,
             const Origin& origin) override {
        registry.registerAndWait(
            request(name, session, questions, origin), timeout,
            [this, name](const PendingRequestOutcome& outcome) {
                // Codex outcomes carry an ending, and only the answered ending counts as an
                // answer.
                replies.append(Reply{name, outcome.ending == PendingRequestEnding::answered});
            });
    }
    void addCalling(const QString& name, std::function<void()> reply) override {
        registry.registerAndWait(request(name, QStringLiteral("s1"), 1, {}), longTimeout,
                                 [reply = std::move(reply)](const PendingRequestOutcome&) { reply(); });
    }
    // A Codex request is keyed by its id's text; for the string id r1 the tests expect "s:r1".
    QString keyOf(const QString& name) const override { return QStringLiteral("s:") + name; }
    AnswerMap answerFor(const QString& name) const override {
        // The key is the question id request() builds on thread s1. It fits only requests added on
        // s1, which is add's default.
        return {{QStringLiteral("s1:approval:s:") + name, {QStringLiteral("accept")}}};
    }
    QStringList pending() const override {
        QStringList keys;
        for (const CodexPendingRequest& request : registry.pendingRequests())
            keys.append(request.requestID());
        return keys;
    }
    // Unlike ClaudeRig, contains and withdraw must turn the name into the key first.
    bool contains(const QString& name) const override { return registry.contains(keyOf(name)); }
    void shutdown() override { registry.shutdown(); }
    void withdraw(const QString& name) override { registry.withdraw(keyOf(name)); }
    qsizetype subscriberCount() const override { return registry.subscriberCount(); }
    QString refusalPattern(const QString& name) const override {
        return QStringLiteral("^Request s:%1 of thread s1 refused \\(.*\\): Codex asks in its terminal$")
            .arg(name);
    }

    // An approval (its question on the session is its own, "<thread>:approval:<key>"), with more questions
    // added when asked for.
    static CodexPendingRequest request(const QString& name, const QString& thread, int questions,
                                       const Origin& origin) {
        CodexPendingRequest request;
        request.id = JSONRPCID::string(name);
        request.method = CodexPendingRequest::commandApprovalMethod;
        request.threadID = thread;
        request.kind = CodexPendingRequest::Kind::approval;
        request.origin = origin;
        AgentQuestion question;
        // The id joins the thread and the id's text, so each thread and request gets its own
        // question.
        question.id = thread + QStringLiteral(":approval:") + request.id.toText();
        question.prompt = QStringLiteral("make test");
        for (const QString& decision : {QStringLiteral("accept"), QStringLiteral("decline")})
            question.choices.append(AgentChoice{decision, decision, std::nullopt, decision});
        // Extra questions copy the first with ":more" appended each time: three give X, X:more and
        // X:more:more.
        for (int i = 0; i < questions; ++i) {
            request.questions.append(question);
            question.id += QStringLiteral(":more");
        }
        return request;
    }

    CodexPendingRequestRegistry registry;
};

// Each agent kind gets its own rig. The null return after the switch is reached only by a value
// outside it.
std::unique_ptr<Rig> makeRig(AgentKind agent, AgentSessionStore* store = nullptr,
                             PendingRequestLimits limits = {}) {
    switch (agent) {
    case AgentKind::claudeCode:
        return std::make_unique<ClaudeRig>(store, limits);
    case AgentKind::codex:
        return std::make_unique<CodexRig>(store, limits);
    }
    return nullptr;
}

// Collects the lists a subscriber receives through the agent-neutral view, as ids.
struct Subscriber {
    // The subscription's context object. It goes with the Subscriber, which ends the subscription,
    // as subscriptionsEnd checks.
    QObject receiver;
    // Shared with the callback so a test can still read what arrived after the Subscriber itself
    // has gone.
    std::shared_ptr<QList<QStringList>> lists = std::make_shared<QList<QStringList>>();
    std::shared_ptr<QList<PendingAgentRequest>> last = std::make_shared<QList<PendingAgentRequest>>();
    // Kept so a test can unsubscribe by id.
    QUuid id;

    void subscribe(PendingRequestSource& source) {
        // SnapshotDelivery::every delivers each publication, which is what lets the tests count
        // them: one list on subscribing, then one per change.
        id = source.subscribeShown(
            &receiver,
            [lists = lists, last = last](const PendingRequestSource::Shown& shown) {
                QStringList ids;
                for (const PendingAgentRequest& request : shown)
                    ids.append(request.id);
                lists->append(ids);
                *last = shown;
            },
            SnapshotDelivery::every);
    }
    // Lets every queued delivery run, then returns what arrived.
    const QList<QStringList>& settled() const {
        // Counts read without this would miss deliveries still waiting in the event queue.
        QCoreApplication::sendPostedEvents();
        return *lists;
    }
};

// Collects the prompts a subscriber hears have ended.
struct EndingListener {
    QObject receiver;
    // Shared with the callback, for the same reason as Subscriber's lists.
    std::shared_ptr<QList<EndedPrompt>> prompts = std::make_shared<QList<EndedPrompt>>();

    void subscribe(PendingRequestSource& source) {
        source.subscribeEndings(&receiver,
                                [prompts = prompts](const EndedPrompt& prompt) { prompts->append(prompt); });
    }
    const QList<EndedPrompt>& settled() const {
        QCoreApplication::sendPostedEvents();
        return *prompts;
    }
};

// A row per agent, named after it, in front of whatever `more` adds to the row.
void addAgentRows(const char* tag = nullptr, const std::function<void(QTestData&)>& more = {}) {
    for (const AgentKind agent : allAgentKinds) {
        // Row names are the agent's display name, then ": " and the tag when one is given, which
        // keeps the two agents' rows apart.
        const QByteArray name = displayName(agent).toUtf8() + (tag ? QByteArray(": ") + tag : QByteArray());
        // The agent is streamed first, so the agent column must be added before any column that
        // more fills.
        QTestData& row = QTest::newRow(name.constData()) << agent;
        if (more)
            more(row);
    }
}

} // namespace

class TestPendingRequestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each of these runs once per agent kind. agentColumn adds both the column and the rows.
    void answerRepliesOnceAndLeavesTheList_data() { agentColumn(); }
    void answerRepliesOnceAndLeavesTheList();
    void unknownIDsChangeNothing_data() { agentColumn(); }
    void unknownIDsChangeNothing();
    void cancelRepliesWithoutAnswer_data() { agentColumn(); }
    void cancelRepliesWithoutAnswer();
    void timeoutRepliesWithoutAnswer_data() { agentColumn(); }
    void timeoutRepliesWithoutAnswer();
    void sameRequestAgainReplacesTheWaitingOne_data() { agentColumn(); }
    void sameRequestAgainReplacesTheWaitingOne();
    void shutdownRepliesToEveryWaiterAndPublishesOnce_data() { agentColumn(); }
    void shutdownRepliesToEveryWaiterAndPublishesOnce();
    void listsKeepTheOrderOfArrival_data() { agentColumn(); }
    void listsKeepTheOrderOfArrival();
    void aLateSubscriberStartsWithTheCurrentList_data() { agentColumn(); }
    void aLateSubscriberStartsWithTheCurrentList();
    void repliesMayCallBackIn_data() { agentColumn(); }
    void repliesMayCallBackIn();
    void subscriptionsEnd_data() { agentColumn(); }
    void subscriptionsEnd();
    void requestsOverTheLimitsAreRefusedAtOnce_data();
    void requestsOverTheLimitsAreRefusedAtOnce();
    void questionsStandOnTheSessionOfTheirOrigin_data() { agentColumn(); }
    void questionsStandOnTheSessionOfTheirOrigin();
    void eachEndingIsHeardWithWhereItEnded_data();
    void eachEndingIsHeardWithWhereItEnded();

private:
    static void agentColumn() {
        QTest::addColumn<AgentKind>("agent");
        addAgentRows();
    }
};

void TestPendingRequestRegistry::answerRepliesOnceAndLeavesTheList() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    rig->add(QStringLiteral("r1"));
    QVERIFY(rig->replies.isEmpty());
    QCOMPARE(rig->pending(), QStringList{rig->keyOf(QStringLiteral("r1"))});
    // Two lists: the empty one sent on subscribing, then the one after r1 arrived.
    QCOMPARE(subscriber.settled().size(), 2);
    QCOMPARE(subscriber.lists->last(), QStringList{rig->keyOf(QStringLiteral("r1"))});
    // The agent-neutral view says whose it is.
    QCOMPARE(subscriber.last->size(), 1);
    // Each request in the agent-neutral view carries its agent, and its title is the agent's
    // display name.
    QCOMPARE(subscriber.last->first().agent, agent);
    QCOMPARE(subscriber.last->first().title, displayName(agent));
    QCOMPARE(subscriber.last->first().sessionID, QStringLiteral("s1"));
    QVERIFY(subscriber.last->first().origin.isThisMachine());

    QVERIFY(rig->answer(QStringLiteral("r1")));
    QCOMPARE(rig->replies, onlyReply(QStringLiteral("r1"), true));
    QVERIFY(rig->pending().isEmpty());
    // Answering publishes once more, with r1 gone.
    QCOMPARE(subscriber.settled().size(), 3);
    QVERIFY(subscriber.lists->last().isEmpty());

    // Answered once only, whatever comes after.
    QVERIFY(!rig->answer(QStringLiteral("r1")));
    rig->cancel(QStringLiteral("r1"));
    rig->shutdown();
    // Neither the cancel nor the shutdown reached the answered request: there is still only one
    // reply.
    QCOMPARE(rig->replies.size(), 1);
}

void TestPendingRequestRegistry::unknownIDsChangeNothing() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    // Registered before subscribing, so the subscriber's single initial list already holds r1.
    rig->add(QStringLiteral("r1"));
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    QCOMPARE(subscriber.settled().size(), 1);

    QVERIFY(!rig->source().resolve(rig->keyOf(QStringLiteral("r2")), rig->answerFor(QStringLiteral("r2"))));
    rig->cancel(QStringLiteral("r2"));
    // A key that neither rig made is cancelled directly on the source. Like the others, it
    // publishes nothing.
    rig->source().cancel(QStringLiteral("n:1"));

    // Still one list: no failed resolve or cancel led to a publication.
    QCOMPARE(subscriber.settled().size(), 1);
    QVERIFY(rig->replies.isEmpty());
    QCOMPARE(rig->pending(), QStringList{rig->keyOf(QStringLiteral("r1"))});
}

void TestPendingRequestRegistry::cancelRepliesWithoutAnswer() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    rig->add(QStringLiteral("r1"));
    rig->add(QStringLiteral("r2"));

    rig->cancel(QStringLiteral("r1"));
    QCOMPARE(rig->replies, onlyReply(QStringLiteral("r1"), false));
    QCOMPARE(rig->pending(), QStringList{rig->keyOf(QStringLiteral("r2"))});
    QCOMPARE(subscriber.settled().last(), QStringList{rig->keyOf(QStringLiteral("r2"))});
    // A cancelled request can no longer be answered.
    QVERIFY(!rig->answer(QStringLiteral("r1")));
    QCOMPARE(rig->replies.size(), 1);
}

// Each registration has its own timeout; nothing ends before it, and it ends a zero timeout on the next
// turn, never inside the registration.
void TestPendingRequestRegistry::timeoutRepliesWithoutAnswer() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    rig->add(QStringLiteral("r1"), QStringLiteral("s1"), 30ms);
    rig->add(QStringLiteral("r2"));

    // At 29 of 30 ms nothing has fired. The next millisecond reaches r1's timeout exactly.
    rig->timers.advance(29ms);
    QVERIFY(rig->replies.isEmpty());
    rig->timers.advance(1ms);
    QCOMPARE(rig->replies, onlyReply(QStringLiteral("r1"), false));
    QCOMPARE(rig->pending(), QStringList{rig->keyOf(QStringLiteral("r2"))});
    // The empty list, r1, r1 with r2, then r2 alone after the timeout: four lists.
    QCOMPARE(subscriber.settled().size(), 4);
    QCOMPARE(subscriber.lists->last(), QStringList{rig->keyOf(QStringLiteral("r2"))});
    QVERIFY(!rig->answer(QStringLiteral("r1")));

    // A zero timeout still waits for the timers, so no reply runs inside add.
    rig->add(QStringLiteral("r3"), QStringLiteral("s1"), 0ms);
    QVERIFY(rig->repliesOf(QStringLiteral("r3")).isEmpty());
    rig->timers.advance(0ms);
    QCOMPARE(rig->repliesOf(QStringLiteral("r3")), onlyReply(QStringLiteral("r3"), false));
    QVERIFY(rig->repliesOf(QStringLiteral("r2")).isEmpty());
    QCOMPARE(rig->timers.running(), 1); // r2's, and only while it waits
    QVERIFY(rig->answer(QStringLiteral("r2")));
    // Answering r2 disarms its timer, so none is left running.
    QCOMPARE(rig->timers.running(), 0);
}

// The same request sent again (a replay) takes the waiting one's place; the earlier one is told no answer.
void TestPendingRequestRegistry::sameRequestAgainReplacesTheWaitingOne() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    rig->add(QStringLiteral("r1"), QStringLiteral("s1"), 30ms);
    rig->add(QStringLiteral("r1"), QStringLiteral("s1"), longTimeout);

    // The earlier r1 waiter already got its reply, without an answer, as the new one took its
    // place.
    QCOMPARE(rig->replies, onlyReply(QStringLiteral("r1"), false));
    QCOMPARE(rig->pending(), QStringList{rig->keyOf(QStringLiteral("r1"))});
    // Initial list, then one publication per registration: the replaced request never shows up on its own.
    QCOMPARE(subscriber.settled().size(), 3);

    // The replaced request's short timeout must not end its successor.
    rig->timers.advance(100ms);
    // After 100 ms, well past the replaced 30 ms timeout, there is still one reply.
    QCOMPARE(rig->replies.size(), 1);
    QVERIFY(rig->answer(QStringLiteral("r1")));
    QCOMPARE(rig->replies.size(), 2);
    QVERIFY(rig->replies.last().answered);
}

void TestPendingRequestRegistry::shutdownRepliesToEveryWaiterAndPublishesOnce() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    rig->add(QStringLiteral("a"));
    rig->add(QStringLiteral("b"), QStringLiteral("s1"), 50ms);
    rig->add(QStringLiteral("c"));
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    // Subscribed after three registrations, so one initial list holds all three.
    QCOMPARE(subscriber.settled().size(), 1);

    rig->shutdown();
    // Replies run in the order the requests arrived, and none carries an answer.
    QCOMPARE(rig->replies,
             (QList<Reply>{
                 {QStringLiteral("a"), false}, {QStringLiteral("b"), false}, {QStringLiteral("c"), false}}));
    // The whole shutdown publishes once, not once per request.
    QCOMPARE(subscriber.settled().size(), 2);
    QVERIFY(subscriber.lists->last().isEmpty());
    rig->timers.advance(100ms); // past the disarmed timeout
    QCOMPARE(rig->replies.size(), 3);
    QVERIFY(!rig->answer(QStringLiteral("a")));

    // Nothing waiting still publishes once; the registry keeps working and the subscription stays open.
    rig->shutdown();
    QCOMPARE(subscriber.settled().size(), 3);
    // The same name can be registered again after a shutdown and waits as usual.
    rig->add(QStringLiteral("a"));
    QCOMPARE(subscriber.settled().last(), QStringList{rig->keyOf(QStringLiteral("a"))});
    QVERIFY(rig->answer(QStringLiteral("a")));
    QCOMPARE(rig->replies.size(), 4);
}

// Request ids say nothing about when a request came (Claude Code's are random): the list is in the order
// they arrived.
void TestPendingRequestRegistry::listsKeepTheOrderOfArrival() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    // These names are in neither text nor number order, so any sorting of keys would show in the
    // comparison.
    const QStringList names{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("12"),
                            QStringLiteral("B"), QStringLiteral("3"), QStringLiteral("a0")};
    for (const QString& name : names)
        rig->add(name);

    QStringList arrived;
    for (const QString& name : names)
        arrived.append(rig->keyOf(name));
    QCOMPARE(rig->pending(), arrived);
    const QList<QStringList>& lists = subscriber.settled();
    // One initial list, plus one for each of the six adds.
    QCOMPARE(lists.size(), 7);
    // The fourth list is the one published after the third add, holding the first three in order.
    QCOMPARE(lists[3], arrived.mid(0, 3));
    QCOMPARE(lists.last(), arrived);
}

void TestPendingRequestRegistry::aLateSubscriberStartsWithTheCurrentList() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber early;
    early.subscribe(rig->source());
    // So far the early subscriber's only list is the empty one it got on subscribing.
    QCOMPARE(early.settled(), QList<QStringList>{QStringList()});
    rig->add(QStringLiteral("r2"));
    rig->add(QStringLiteral("r1"));

    Subscriber late;
    late.subscribe(rig->source());
    // The late subscriber's first list already holds both requests in the order they arrived, r2
    // before r1, not sorted.
    QCOMPARE(late.settled(), QList<QStringList>{(QStringList{rig->keyOf(QStringLiteral("r2")),
                                                             rig->keyOf(QStringLiteral("r1"))})});
    QCOMPARE(rig->subscriberCount(), 2);
}

// A reply runs once its request has left, so it may call back in: whatever it does then never reaches the
// ended registration again.
void TestPendingRequestRegistry::repliesMayCallBackIn() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber subscriber;
    subscriber.subscribe(rig->source());
    int calls = 0;
    bool goneDuringReply = false;
    // The reply first checks that r1 has already left, then calls each entry point back in.
    rig->addCalling(QStringLiteral("r1"), [&] {
        ++calls;
        goneDuringReply = !rig->contains(QStringLiteral("r1")) && rig->pending().isEmpty();
        rig->cancel(QStringLiteral("r1"));
        rig->answer(QStringLiteral("r1"));
        rig->shutdown();
        rig->add(QStringLiteral("r2"));
    });
    QVERIFY(rig->answer(QStringLiteral("r1")));
    // One call shows that the nested cancel, answer and shutdown did not run r1's reply a second
    // time.
    QCOMPARE(calls, 1);
    QVERIFY(goneDuringReply);
    // The registration made inside the reply survives the nested shutdown, which ran before it.
    QVERIFY(rig->contains(QStringLiteral("r2")));
    QCOMPARE(subscriber.settled().last(), QStringList{rig->keyOf(QStringLiteral("r2"))});

    // A replaced waiter whose reply registers the same request again: each waiter still gets one reply.
    int firstCalls = 0;
    rig->addCalling(QStringLiteral("r3"), [&] {
        ++firstCalls;
        rig->add(QStringLiteral("r3"), QStringLiteral("s1"), longTimeout);
    });
    // This second waiter replaces the first, whose reply then registers r3 once more through
    // rig->add.
    rig->addCalling(QStringLiteral("r3"), [] {});
    QCOMPARE(firstCalls, 1);
    QVERIFY(rig->contains(QStringLiteral("r3")));
    rig->cancel(QStringLiteral("r3"));
    // The only recorded r3 reply comes from the waiter rig->add made, ended by this cancel. The
    // two addCalling waiters record nothing.
    QCOMPARE(rig->repliesOf(QStringLiteral("r3")), onlyReply(QStringLiteral("r3"), false));
}

void TestPendingRequestRegistry::subscriptionsEnd() {
    QFETCH(AgentKind, agent);
    const std::unique_ptr<Rig> rig = makeRig(agent);
    Subscriber kept;
    kept.subscribe(rig->source());
    Subscriber cancelled;
    cancelled.subscribe(rig->source());
    // On the heap so it can be destroyed mid-test, while its list pointer is kept below.
    auto destroyed = std::make_unique<Subscriber>();
    destroyed->subscribe(rig->source());
    const auto destroyedLists = destroyed->lists;
    QCOMPARE(rig->subscriberCount(), 3);

    rig->source().unsubscribe(cancelled.id);
    // Destroying the Subscriber destroys its receiver, which ends that subscription too.
    destroyed.reset();
    QCOMPARE(rig->subscriberCount(), 1);

    rig->add(QStringLiteral("r1"));
    // The kept subscriber has its initial list plus r1's.
    QCOMPARE(kept.settled().size(), 2);
    // The cancelled subscriber keeps only its initial list: nothing came after unsubscribing.
    QCOMPARE(cancelled.settled().size(), 1);
    // Zero: its initial delivery was still queued when its receiver went, so it never arrived.
    QCOMPARE(destroyedLists->size(), 0);
}

// Limits of 3 questions and 2 waiting requests. The last request of each row is the one judged: refused, its
// reply runs at once without an answer (and a log line), it never waits and puts nothing on its session.
void TestPendingRequestRegistry::requestsOverTheLimitsAreRefusedAtOnce_data() {
    QTest::addColumn<AgentKind>("agent");
    QTest::addColumn<QStringList>("waitingFirst");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("questions");
    QTest::addColumn<bool>("refused");
    const auto row = [](const char* tag, QStringList waiting, const char* name, int questions, bool refused) {
        addAgentRows(tag, [&](QTestData& data) {
            data << waiting << QString::fromLatin1(name) << questions << refused;
        });
    };
    // Three questions equal the limit of 3, so the request is accepted.
    row("as many questions as allowed", {}, "r1", 3, false);
    row("one question too many", {}, "r1", 4, true);
    // Two requests already wait, which is the limit, so a third is refused.
    row("one more while two wait", {QStringLiteral("a"), QStringLiteral("b")}, "r1", 1, true);
    row("one more while one waits", {QStringLiteral("a")}, "r1", 1, false);
    // r1 already waits, so sending it again replaces it instead of making a third, and the limit
    // does not refuse it.
    row("the same request again while two wait", {QStringLiteral("a"), QStringLiteral("r1")}, "r1", 1, false);
}

void TestPendingRequestRegistry::requestsOverTheLimitsAreRefusedAtOnce() {
    QFETCH(AgentKind, agent);
    QFETCH(QStringList, waitingFirst);
    QFETCH(QString, name);
    QFETCH(int, questions);
    QFETCH(bool, refused);
    AgentSessionStore store;
    const std::unique_ptr<Rig> rig = makeRig(agent, &store, PendingRequestLimits{3, 2});
    for (const QString& waiting : std::as_const(waitingFirst)) {
        // The same request again must be the same; the others ask on another session.
        if (waiting == name)
            rig->add(waiting, QStringLiteral("s1"), longTimeout, questions);
        else
            rig->add(waiting, QStringLiteral("other"));
    }
    // Replies from the setup are dropped, so the checks below see only what the judged request
    // caused.
    rig->replies.clear();

    // Expecting the warning keeps it out of the output, and QTest fails the row if no matching
    // message is logged.
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(rig->refusalPattern(name)));
    rig->add(name, QStringLiteral("s1"), longTimeout, questions);

    QCOMPARE(rig->contains(name), !refused);
    // The replay row also gets one reply: the replaced waiter's, without an answer.
    QCOMPARE(rig->replies.size(), refused || waitingFirst.contains(name) ? 1 : 0);
    if (refused)
        QCOMPARE(rig->replies, onlyReply(name, false));
    const QList<AgentSession> sessions = store.snapshot();
    const auto s1 = std::find_if(sessions.cbegin(), sessions.cend(), [&](const AgentSession& s) {
        return s.id == sessionKey(agent, QStringLiteral("s1"));
    });
    // With no s1 session in the store the count is 0, which is what a refused request must leave.
    QCOMPARE(s1 != sessions.cend() ? s1->questions.size() : 0, refused ? 0 : questions);
}

// A request's questions stand on the session of its agent on its host, whose title stays its own; answered,
// they leave that session.
void TestPendingRequestRegistry::questionsStandOnTheSessionOfTheirOrigin() {
    QFETCH(AgentKind, agent);
    AgentSessionStore store;
    AgentEvent started = AgentEvent::make(agent, QStringLiteral("s1"), AgentEventKind::sessionStarted);
    started.title = QStringLiteral("fix the build");
    store.apply(started);
    const std::unique_ptr<Rig> rig = makeRig(agent, &store);
    const Origin devbox = Origin::remoteHost(QStringLiteral("devbox"));
    // Both requests use the raw session s1, and only their origins differ.
    rig->add(QStringLiteral("here"));
    rig->add(QStringLiteral("there"), QStringLiteral("s1"), longTimeout, 1, devbox);

    const auto sessionOn = [&](const Origin& origin) -> AgentSession {
        const QString key = sessionKey(agent, QStringLiteral("s1"), origin);
        for (const AgentSession& session : store.snapshot()) {
            if (session.id == key)
                return session;
        }
        return AgentSession{};
    };
    // Two sessions: the one started on this machine, and one made for the devbox origin.
    QCOMPARE(store.snapshot().size(), 2);
    QCOMPARE(sessionOn(Origin::thisMachine()).title, QStringLiteral("fix the build"));
    QCOMPARE(sessionOn(Origin::thisMachine()).questions.size(), 1);
    QCOMPARE(sessionOn(devbox).origin, devbox);
    QCOMPARE(sessionOn(devbox).questions.size(), 1);
    // The session made for the remote request is marked as needing input.
    QCOMPARE(sessionOn(devbox).state, AgentSessionState::needsInput);

    QVERIFY(rig->answer(QStringLiteral("here")));
    // Answering the local request takes its question off the local session only.
    QCOMPARE(sessionOn(Origin::thisMachine()).questions.size(), 0);
    QCOMPARE(sessionOn(devbox).questions.size(), 1);
    QCOMPARE(sessionOn(Origin::thisMachine()).title, QStringLiteral("fix the build"));
}

// Every ending of a prompt the user saw is heard once, saying where it ended; a replacement, a refusal or
// Quorrel shutting down is not the prompt's own ending. The prompt keeps the name its session had when it
// came, also once that session has gone.
void TestPendingRequestRegistry::eachEndingIsHeardWithWhereItEnded_data() {
    QTest::addColumn<AgentKind>("agent");
    QTest::addColumn<QString>("how");
    QTest::addColumn<std::optional<AnswerPlace>>("heard");
    const auto row = [](const char* how, std::optional<AnswerPlace> heard) {
        addAgentRows(how, [&](QTestData& data) { data << QString::fromLatin1(how) << heard; });
    };
    row("card", AnswerPlace::card);
    row("notification", AnswerPlace::notification);
    // The rig's withdraw, the agent no longer asking, is heard as ending in the terminal. A cancel
    // is heard as withdrawn.
    row("withdrawn", AnswerPlace::terminal);
    row("cancelled", AnswerPlace::withdrawn);
    row("timed out", AnswerPlace::timedOut);
    row("replaced", std::nullopt);
    row("shut down", std::nullopt);
}

void TestPendingRequestRegistry::eachEndingIsHeardWithWhereItEnded() {
    QFETCH(AgentKind, agent);
    QFETCH(QString, how);
    QFETCH(std::optional<AnswerPlace>, heard);
    AgentSessionStore store;
    AgentEvent started = AgentEvent::make(agent, QStringLiteral("s1"), AgentEventKind::sessionStarted);
    started.cwd = QStringLiteral("/home/ada/webapp");
    started.title = QStringLiteral("fix the build");
    store.apply(started);
    const std::unique_ptr<Rig> rig = makeRig(agent, &store);
    EndingListener listener;
    listener.subscribe(rig->source());
    const QString name = QStringLiteral("r1");
    // A 30 ms timeout, which the timed-out row's advance reaches exactly.
    rig->add(name, QStringLiteral("s1"), 30ms);
    // The session ends while the prompt still waits, so the prompt's project and title can only
    // come from when it arrived.
    store.apply(AgentEvent::make(agent, QStringLiteral("s1"), AgentEventKind::sessionEnded));
    QVERIFY(store.snapshot().isEmpty());

    // Each branch ends the one waiting request in its own way. The replaced branch leaves a new
    // waiter in its place.
    if (how == QLatin1String("card"))
        QVERIFY(rig->source().resolve(rig->keyOf(name), rig->answerFor(name)));
    else if (how == QLatin1String("notification"))
        QVERIFY(rig->source().resolve(rig->keyOf(name), rig->answerFor(name), AnswerPlace::notification));
    else if (how == QLatin1String("withdrawn"))
        rig->withdraw(name);
    else if (how == QLatin1String("cancelled"))
        rig->cancel(name);
    else if (how == QLatin1String("timed out"))
        rig->timers.advance(30ms);
    else if (how == QLatin1String("replaced"))
        rig->add(name, QStringLiteral("s1"), longTimeout);
    else if (how == QLatin1String("shut down"))
        rig->shutdown();
    // Every way of ending, replacement and shutdown included, still gives the waiter exactly one
    // reply.
    QCOMPARE(rig->repliesOf(name).size(), 1);

    const QList<EndedPrompt> prompts = listener.settled();
    // The replaced and shut-down rows expect no ending to be heard.
    QCOMPARE(prompts.size(), heard ? 1 : 0);
    if (!heard)
        return;
    const EndedPrompt& prompt = prompts.first();
    QCOMPARE(prompt.place, *heard);
    QCOMPARE(prompt.agent, agent);
    QVERIFY(prompt.origin.isThisMachine());
    QCOMPARE(prompt.requestID, rig->keyOf(name));
    // webapp is the last part of the session's folder, kept though the store no longer holds the
    // session.
    QCOMPARE(prompt.project, QStringLiteral("webapp"));
    QCOMPARE(prompt.title, QStringLiteral("fix the build"));
    QVERIFY(!prompt.asked.isEmpty());
    const bool answered = *heard == AnswerPlace::card || *heard == AnswerPlace::notification;
    // Each rig's answer is a value no choice label differs from, or free text.
    QCOMPARE(prompt.choice, answered ? rig->answerFor(name).first().first() : QString());
    // Every heard ending has a valid time, whatever the way it ended.
    QVERIFY(prompt.endedAt.isValid());
}

QTEST_GUILESS_MAIN(TestPendingRequestRegistry)
#include "test_pending_request_registry.moc"
