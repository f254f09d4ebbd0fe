// SPDX-License-Identifier: MIT
// Over 400 lines: one test program per class; the cases share the registry fixture and the captured requests.
#include "codex/codex_pending_request_registry.h"
#include "model/agent_session_store.h"
#include "support/manual_timers.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

using namespace quorrel;
using namespace std::chrono_literals;
using Ending = CodexPendingRequestRegistry::Ending;
using Outcome = CodexPendingRequestRegistry::Outcome;

// Registers the request type with Qt's meta-type system, so QTest::addColumn and QFETCH can carry
// whole requests as data rows in repeatedIDWithOtherContentIsRefused_data.
Q_DECLARE_METATYPE(quorrel::CodexPendingRequest)

namespace {

// Builds a command approval on the given thread with one question offering accept and decline. The
// question id joins the thread, ":approval:" and the id's text, and approvalKey must build the
// same string, so answers keyed by it match.
CodexPendingRequest approvalRequest(const JSONRPCID& id, const QString& threadID = QStringLiteral("t1")) {
    CodexPendingRequest request;
    request.id = id;
    request.method = CodexPendingRequest::commandApprovalMethod;
    request.threadID = threadID;
    request.kind = CodexPendingRequest::Kind::approval;
    AgentQuestion question;
    question.id = threadID + QStringLiteral(":approval:") + id.toText();
    question.prompt = QStringLiteral("make test");
    // Each choice uses the decision string for its text fields. The "other choices" row drops the
    // last one, decline, to make content that differs only in its choices.
    for (const QString& decision : {QStringLiteral("accept"), QStringLiteral("decline")})
        question.choices.append(AgentChoice{decision, decision, std::nullopt, decision});
    request.questions.append(question);
    return request;
}

// Shorthand used throughout: a numeric JSON-RPC id, defaulting to thread t1.
CodexPendingRequest numbered(qint64 id, const QString& threadID = QStringLiteral("t1")) {
    return approvalRequest(JSONRPCID::number(id), threadID);
}

// The id of numbered(id, threadID)'s question.
QString approvalKey(qint64 id, const QString& threadID = QStringLiteral("t1")) {
    // For example, approvalKey(5) gives t1:approval:n:5, and the tests resolve request n:5 with
    // that key.
    return threadID + QStringLiteral(":approval:n:") + QString::number(id);
}

// Every outcome a registration's reply received, in order.
struct Replies {
    // The lambda below captures this, so every call of the reply appends here, and tests can count
    // calls as well as read each ending.
    QList<Outcome> outcomes;
    CodexPendingRequestRegistry::Reply reply() {
        return [this](const Outcome& outcome) { outcomes.append(outcome); };
    }
};

// Every list a subscriber received, as request ids.
class Subscriber : public QObject {
public:
    // lists and threads are appended together in one callback, so entry i of each describes the
    // same delivery.
    QList<QStringList> lists;
    QList<QThread*> threads;

    // The subscriber passes itself as the context object and asks for every snapshot. Each
    // delivery is reduced to the request ids in it, and the calling thread is recorded so
    // runsOnTheServicesThread can check where deliveries land.
    QUuid subscribe(CodexPendingRequestRegistry& registry) {
        return registry.subscribe(
            this,
            [this](const CodexPendingRequestRegistry::Snapshot& snapshot) {
                QStringList ids;
                for (const CodexPendingRequest& request : snapshot)
                    ids.append(request.requestID());
                lists.append(ids);
                threads.append(QThread::currentThread());
            },
            SnapshotDelivery::every);
    }
};

// Runs a JSON frame through the same path as received traffic: dump to bytes,
// CodexJSONRPC::decode, then CodexPendingRequest::fromFrame. qFatal stops the program if a fixture
// does not decode or is not a request, so a malformed fixture cannot pass as an empty request.
CodexPendingRequest parsed(const nlohmann::json& frame) {
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(QByteArray::fromStdString(frame.dump()));
    if (!decoded.ok())
        qFatal("test frame does not decode");
    auto request = CodexPendingRequest::fromFrame(decoded.value());
    if (!std::holds_alternative<CodexPendingRequest>(request))
        qFatal("test frame is not a request");
    return std::get<CodexPendingRequest>(request);
}

// Deliveries are queued calls on this thread.
void flush() {
    // Runs the events already posted to this thread, which delivers queued snapshots. Tests call
    // it before reading subscriber.lists, or the lists would lag behind the registry.
    QCoreApplication::sendPostedEvents();
}

} // namespace

class TestCodexPendingRequestRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theReplyGetsTheEnding_data();
    void theReplyGetsTheEnding();
    void timeoutEndsWithoutAnswer();
    void timeoutPerRegistration();
    void repeatedIDWithOtherContentIsRefused_data();
    void repeatedIDWithOtherContentIsRefused();
    void withdrawEndsWithoutResponse();
    void runsOnTheServicesThread();
    void destroyingDropsReplies();
    void questionsStayOnTheSessionWhileCodexAsks_data();
    void questionsStayOnTheSessionWhileCodexAsks();
    void twoRequestsOfOneThreadKeepTheirQuestions_data();
    void twoRequestsOfOneThreadKeepTheirQuestions();
    void refusalsAreLoggedOncePerBurst();
};

// The controller sends the response itself, so its reply learns how the request ended: only an answer
// carries answers, and only a withdrawal (answered by another client) wants no response at all.
void TestCodexPendingRequestRegistry::theReplyGetsTheEnding_data() {
    // There are rows only for endings the test can cause directly; timedOut and refused need
    // timers or a conflicting registration.
    QTest::addColumn<Ending>("ending");
    QTest::newRow("answered") << Ending::answered;
    QTest::newRow("cancelled") << Ending::cancelled;
    QTest::newRow("replaced") << Ending::replaced;
    QTest::newRow("shut down") << Ending::shutDown;
    QTest::newRow("withdrawn") << Ending::withdrawn;
}

void TestCodexPendingRequestRegistry::theReplyGetsTheEnding() {
    QFETCH(Ending, ending);
    CodexPendingRequestRegistry registry;
    Replies replies;
    // registerAndWait does not block here. The test goes on, and the reply is called only once the
    // switch below ends the request.
    registry.registerAndWait(numbered(5), replies.reply());
    // The answer is keyed by the question id, not the request id, and picks the accept choice.
    const AnswerMap answers{{approvalKey(5), {QStringLiteral("accept")}}};
    switch (ending) {
    case Ending::answered:
        QVERIFY(registry.resolve(QStringLiteral("n:5"), answers));
        break;
    case Ending::cancelled:
        registry.cancel(QStringLiteral("n:5"));
        break;
    case Ending::replaced:
        // Registering id 5 again with identical content ends the first registration as replaced.
        // Contrast with repeatedIDWithOtherContentIsRefused, where different content refuses the
        // newcomer.
        registry.registerAndWait(numbered(5), Replies().reply());
        break;
    case Ending::shutDown:
        registry.shutdown();
        break;
    case Ending::withdrawn:
        QVERIFY(registry.withdraw(QStringLiteral("n:5")));
        break;
    // Reaching either of these fails the test, because they are not data rows here.
    case Ending::timedOut:
    case Ending::refused:
        QFAIL("covered by their own tests");
    }
    // Every ending reaches the reply exactly once.
    QCOMPARE(replies.outcomes.size(), 1);
    QCOMPARE(replies.outcomes[0].ending, ending);
    QCOMPARE(replies.outcomes[0].answers,
             ending == Ending::answered ? std::optional<AnswerMap>(answers) : std::nullopt);
    QCOMPARE(replies.outcomes[0].expectsResponse(), ending != Ending::withdrawn);
}

// Without a timeout of its own, a registration waits the registry's.
void TestCodexPendingRequestRegistry::timeoutEndsWithoutAnswer() {
    // ManualTimers fire only on advance(), so the test decides exactly when the 30ms timeout is
    // reached.
    ManualTimers timers;
    // The arguments are the registry timeout, no session store, default limits (the same position
    // takes PendingRequestLimits in refusalsAreLoggedOncePerBurst), the default refusal quiet
    // period, and the manual timers.
    CodexPendingRequestRegistry registry(30ms, nullptr, {}, CodexPendingRequestRegistry::defaultRefusalQuiet,
                                         &timers);
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies replies;
    registry.registerAndWait(numbered(1), replies.reply());
    // At 29ms nothing has fired; the next 1ms reaches the 30ms timeout exactly.
    timers.advance(29ms);
    QVERIFY(replies.outcomes.isEmpty());
    timers.advance(1ms);
    QCOMPARE(replies.outcomes.size(), 1);
    QCOMPARE(replies.outcomes[0].ending, Ending::timedOut);
    QVERIFY(!replies.outcomes[0].answers);
    QVERIFY(replies.outcomes[0].expectsResponse());
    QVERIFY(registry.pendingRequests().isEmpty());
    flush();
    // Three deliveries are queued by the end. The last shows the list empty once the timed-out
    // request has been removed.
    QCOMPARE(subscriber.lists.size(), 3);
    QCOMPARE(subscriber.lists.last(), QStringList());
}

void TestCodexPendingRequestRegistry::timeoutPerRegistration() {
    // With no arguments, a registration waits 290s.
    QCOMPARE(CodexPendingRequestRegistry().timeout(), std::chrono::milliseconds(290s));
    ManualTimers timers;
    // The registry default is an hour, so the first advance can only fire the registration that
    // has its own 20ms.
    CodexPendingRequestRegistry registry(1h, nullptr, {}, CodexPendingRequestRegistry::defaultRefusalQuiet,
                                         &timers);
    Replies shortWait;
    Replies defaultWait;
    // This overload gives the registration its own timeout in place of the registry's.
    registry.registerAndWait(numbered(1), 20ms, shortWait.reply());
    registry.registerAndWait(numbered(2), defaultWait.reply());
    timers.advance(20ms);
    QCOMPARE(shortWait.outcomes.size(), 1);
    QCOMPARE(shortWait.outcomes[0].ending, Ending::timedOut);
    QVERIFY(defaultWait.outcomes.isEmpty());
    QVERIFY(registry.contains(QStringLiteral("n:2")));
    // The clock then stands at 1h 20ms, past request 2's hour, so its reply fires.
    timers.advance(1h);
    QCOMPARE(defaultWait.outcomes.size(), 1);
}

// Codex answers the newest request under an id, so once an id comes again with other content no card may
// answer under it: not the waiting one (its answer would allow the new content), not the new one (it would
// take over the card the user was aiming at). Both are left to Codex's terminal.
void TestCodexPendingRequestRegistry::repeatedIDWithOtherContentIsRefused_data() {
    QTest::addColumn<CodexPendingRequest>("second");
    // Same id and thread, different command prompt.
    CodexPendingRequest otherCommand = numbered(1);
    otherCommand.questions[0].prompt = QStringLiteral("rm -rf ~/projects");
    QTest::newRow("other command") << otherCommand;
    // Same id n:1 and same question content, but a different thread, t2.
    QTest::newRow("other thread") << numbered(1, QStringLiteral("t2"));
    CodexPendingRequest otherChoices = numbered(1);
    otherChoices.questions[0].choices.removeLast();
    QTest::newRow("other choices") << otherChoices;
}
void TestCodexPendingRequestRegistry::repeatedIDWithOtherContentIsRefused() {
    QFETCH(CodexPendingRequest, second);
    // A session store is attached so the test can check that t1 still shows as needing input after
    // both cards are gone.
    AgentSessionStore store;
    CodexPendingRequestRegistry registry(10s, &store);
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies earlier;
    Replies later;
    Replies unrelated;
    // Request 2 on thread t3 shares neither id nor thread with the conflict and must come through
    // untouched.
    registry.registerAndWait(numbered(2, QStringLiteral("t3")), unrelated.reply());
    registry.registerAndWait(numbered(1), earlier.reply());
    // Publishes the earlier registration before the conflicting one arrives.
    flush();
    // Same id 1 as the earlier registration, but different content according to the row.
    registry.registerAndWait(second, later.reply());

    QCOMPARE(earlier.outcomes.size(), 1);
    QCOMPARE(earlier.outcomes[0].ending, Ending::replaced); // no response: Codex has moved on to the new one
    QCOMPARE(later.outcomes.size(), 1);
    QCOMPARE(later.outcomes[0].ending, Ending::refused);
    QVERIFY(unrelated.outcomes.isEmpty());
    // Both id-1 registrations are gone; only the unrelated one waits.
    QCOMPARE(registry.pendingRequests(), QList<CodexPendingRequest>{numbered(2, QStringLiteral("t3"))});
    flush();
    QCOMPARE(subscriber.lists.last(), QStringList{QStringLiteral("n:2")});
    // Too late for anything aimed at the card that left.
    QVERIFY(!registry.resolve(QStringLiteral("n:1"), {{approvalKey(1), {QStringLiteral("accept")}}}));
    // Codex still asks in its terminal: the session still needs input.
    const AgentSessionStore::Snapshot sessions = store.snapshot();
    // The t1 session is located by its session key for the Codex agent.
    const auto first = std::find_if(sessions.cbegin(), sessions.cend(), [](const AgentSession& session) {
        return session.id == sessionKey(AgentKind::codex, QStringLiteral("t1"));
    });
    QVERIFY(first != sessions.cend());
    QCOMPARE(first->state, AgentSessionState::needsInput);
}

// A request another client answered: its reply says so, and nothing may be sent for it.
void TestCodexPendingRequestRegistry::withdrawEndsWithoutResponse() {
    CodexPendingRequestRegistry registry;
    Subscriber subscriber;
    subscriber.subscribe(registry);
    Replies replies;
    Replies other;
    registry.registerAndWait(numbered(0), replies.reply());
    registry.registerAndWait(numbered(1), other.reply());
    flush();

    // withdraw hands back the removed request, which equals what was registered.
    const std::optional<CodexPendingRequest> withdrawn = registry.withdraw(QStringLiteral("n:0"));
    QVERIFY(withdrawn);
    QCOMPARE(*withdrawn, numbered(0));
    QCOMPARE(replies.outcomes.size(), 1);
    QCOMPARE(replies.outcomes[0].ending, Ending::withdrawn);
    QVERIFY(!replies.outcomes[0].answers);
    QVERIFY(!replies.outcomes[0].expectsResponse());
    flush();
    QCOMPARE(subscriber.lists.last(), QStringList{QStringLiteral("n:1")});
    // The count is kept so the test can show that the failed calls below publish nothing new.
    const qsizetype published = subscriber.lists.size();

    // Gone for good: neither a second withdrawal nor a late answer reaches it.
    QVERIFY(!registry.withdraw(QStringLiteral("n:0")));
    QVERIFY(!registry.resolve(QStringLiteral("n:0"), {{approvalKey(0), {QStringLiteral("accept")}}}));
    flush();
    QCOMPARE(subscriber.lists.size(), published);
    QCOMPARE(replies.outcomes.size(), 1);

    // Answered here first, then reported resolved: the first answer stands.
    QVERIFY(registry.resolve(QStringLiteral("n:1"), {{approvalKey(1), {QStringLiteral("accept")}}}));
    // Once answered, the request is no longer registered, so the withdrawal finds nothing and the
    // reply keeps its single answered outcome.
    QVERIFY(!registry.withdraw(QStringLiteral("n:1")));
    QCOMPARE(other.outcomes.size(), 1);
    QCOMPARE(other.outcomes[0].ending, Ending::answered);
}

// As in the application: the registry on the services thread, reached by queued calls; replies and timers run
// there, subscribers get their lists on their own thread.
void TestCodexPendingRequestRegistry::runsOnTheServicesThread() {
    QThread services;
    // The registry is created without a parent, because Qt refuses to move an object that has a
    // parent. It lives on the heap because it must be deleted on its own thread at the end.
    auto* registry = new CodexPendingRequestRegistry(30ms);
    registry->moveToThread(&services);
    services.start();

    Subscriber subscriber;
    // Blocking waits until the subscription exists on the services thread, so the registrations
    // queued next are seen by the subscriber.
    QMetaObject::invokeMethod(
        registry, [&] { subscriber.subscribe(*registry); }, Qt::BlockingQueuedConnection);

    QList<QThread*> replyThreads;
    QList<Ending> endings;
    QMutex mutex;
    // Replies run on the services thread while the main thread polls, so the mutex guards both
    // lists.
    auto reply = [&](const Outcome& outcome) {
        QMutexLocker lock(&mutex);
        replyThreads.append(QThread::currentThread());
        endings.append(outcome.ending);
    };
    // Invoked on an object of another thread, these calls are queued. Request 1 waits the
    // registry's 30ms; request 2 gets 10s.
    QMetaObject::invokeMethod(registry, [&] {
        registry->registerAndWait(numbered(1), reply);
        registry->registerAndWait(numbered(2), 10s, reply);
    });
    // Queued after the registrations to the same thread, this resolve runs after them, while n:2
    // is still pending.
    QMetaObject::invokeMethod(registry, [&] {
        registry->resolve(QStringLiteral("n:2"), {{approvalKey(2), {QStringLiteral("accept")}}});
    });
    // QTRY_COMPARE re-evaluates the lambda and spins the event loop until two endings are recorded
    // or its own time limit passes.
    QTRY_COMPARE(
        [&] {
            QMutexLocker lock(&mutex);
            return endings.size();
        }(),
        2);
    {
        QMutexLocker lock(&mutex);
        // n:2 is answered right after registering, while n:1 ends only after its 30ms.
        QCOMPARE(endings, (QList<Ending>{Ending::answered, Ending::timedOut}));
        QCOMPARE(replyThreads, (QList<QThread*>{&services, &services}));
    }
    // Spinning the main thread's loop lets the queued snapshots reach the subscriber, which lives
    // on this thread.
    QTRY_COMPARE(subscriber.lists.last(), QStringList());
    for (QThread* thread : std::as_const(subscriber.threads))
        QCOMPARE(thread, QThread::currentThread());

    // The registry is deleted on its own thread, capturing the pointer by value, and the blocking
    // call ensures it is gone before the thread quits.
    QMetaObject::invokeMethod(
        registry, [registry] { delete registry; }, Qt::BlockingQueuedConnection);
    services.quit();
    QVERIFY(services.wait(5000));
}

void TestCodexPendingRequestRegistry::destroyingDropsReplies() {
    Replies replies;
    ManualTimers timers;
    {
        CodexPendingRequestRegistry registry(20ms, nullptr, {},
                                             CodexPendingRequestRegistry::defaultRefusalQuiet, &timers);
        registry.registerAndWait(numbered(1), replies.reply());
    }
    // Destruction stops the registration's timer.
    QCOMPARE(timers.running(), 0);
    // Even an hour later nothing fires: destruction drops the pending reply rather than ending it.
    timers.advance(1h);
    QVERIFY(replies.outcomes.isEmpty());
}

void TestCodexPendingRequestRegistry::questionsStayOnTheSessionWhileCodexAsks_data() {
    QTest::addColumn<bool>("declinable");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("stillAsked");

    // An approval is declined on the user's behalf whenever Quorrel lets go of it, so Codex stops asking.
    QTest::newRow("approval answered") << true << "answer" << false;
    QTest::newRow("approval answered elsewhere") << true << "withdraw" << false;
    QTest::newRow("approval cancelled") << true << "cancel" << false;
    QTest::newRow("approval timed out") << true << "timeout" << false;
    QTest::newRow("approval shut down") << true << "shutdown" << false;
    // Re-registering identical content keeps the question, because the new registration asks it
    // again.
    QTest::newRow("approval asked again") << true << "replace" << true;
    // An answer that fits no choice is rejected, and the request keeps waiting.
    QTest::newRow("approval given an answer that fits no choice") << true << "misfit" << true;
    // A question for the user has no decline: Codex goes on asking in its own terminal.
    QTest::newRow("user input answered elsewhere") << false << "withdraw" << false;
    QTest::newRow("user input cancelled") << false << "cancel" << true;
    QTest::newRow("user input timed out") << false << "timeout" << true;
}

void TestCodexPendingRequestRegistry::questionsStayOnTheSessionWhileCodexAsks() {
    QFETCH(bool, declinable);
    QFETCH(QString, ending);
    QFETCH(bool, stillAsked);

    AgentSessionStore store;
    ManualTimers timers;
    // Only the timeout row gets a short timeout; every other row would never expire within the
    // test.
    CodexPendingRequestRegistry registry(ending == QLatin1String("timeout") ? 10ms : 1h, &store, {},
                                         CodexPendingRequestRegistry::defaultRefusalQuiet, &timers);
    CodexPendingRequest request = numbered(1);
    // The question and its choices are kept; only the method and kind change, so the decline rule
    // alone separates the two cases.
    if (!declinable) {
        request.method = CodexPendingRequest::userInputMethod;
        request.kind = CodexPendingRequest::Kind::userInput;
    }
    const QString questionID = request.questions.first().id;
    // Returns an empty session unless exactly one exists, so a missing or extra session fails the
    // comparisons below instead of reading out of range.
    const auto session = [&store]() -> AgentSession {
        const AgentSessionStore::Snapshot sessions = store.snapshot();
        return sessions.size() == 1 ? sessions.first() : AgentSession{};
    };

    Replies replies;
    registry.registerAndWait(request, replies.reply());
    QCOMPARE(session().state, AgentSessionState::needsInput);
    QCOMPARE(session().questions.size(), qsizetype(1));
    QCOMPARE(session().title, QString()); // the session's own (none yet): not the agent's name

    if (ending == QLatin1String("answer")) {
        QVERIFY(registry.resolve(request.requestID(), {{questionID, {QStringLiteral("accept")}}}));
    } else if (ending == QLatin1String("misfit")) {
        // resolve returns false when the answer matches no choice of the question.
        QVERIFY(!registry.resolve(request.requestID(), {{questionID, {QStringLiteral("no such choice")}}}));
        QVERIFY(registry.contains(request.requestID())); // the card stays to be answered properly
    } else if (ending == QLatin1String("withdraw")) {
        QVERIFY(registry.withdraw(request.requestID()));
    } else if (ending == QLatin1String("cancel")) {
        registry.cancel(request.requestID());
    } else if (ending == QLatin1String("timeout")) {
        timers.advance(10ms);
        // Confirms the timer fired before the session is checked.
        QCOMPARE(replies.outcomes.size(), 1);
    } else if (ending == QLatin1String("shutdown")) {
        registry.shutdown();
    } else if (ending == QLatin1String("replace")) {
        // Identical content under the same id, so this replaces rather than being refused.
        registry.registerAndWait(request, replies.reply());
    }

    QCOMPARE(session().questions.size(), qsizetype(stillAsked ? 1 : 0));
    // With no question left, the session goes back to working.
    QCOMPARE(session().state, stillAsked ? AgentSessionState::needsInput : AgentSessionState::working);
}

// Two requests waiting in one thread, each with its own card: whichever ends first takes only its own
// questions off the session, even where both ask under the same tool question ids.
void TestCodexPendingRequestRegistry::twoRequestsOfOneThreadKeepTheirQuestions_data() {
    QTest::addColumn<bool>("approvals");
    QTest::addColumn<bool>("answeredHere"); // else answered by another client
    QTest::newRow("approvals, one answered here") << true << true;
    QTest::newRow("approvals, one answered elsewhere") << true << false;
    QTest::newRow("user input under the same ids, one answered here") << false << true;
    QTest::newRow("user input under the same ids, one answered elsewhere") << false << false;
}

void TestCodexPendingRequestRegistry::twoRequestsOfOneThreadKeepTheirQuestions() {
    QFETCH(bool, approvals);
    QFETCH(bool, answeredHere);

    // Builds raw frames. An approval carries one decision. A user-input frame always asks two
    // questions with the ids color and size, so both requests share tool question ids.
    const auto frame = [&](int id, const char* command) -> nlohmann::json {
        if (approvals)
            return {
                {"id", id},
                {"method", CodexPendingRequest::commandApprovalMethod.toStdString()},
                {"params", {{"threadId", "t1"}, {"command", command}, {"availableDecisions", {"accept"}}}}};
        return {{"id", id},
                {"method", CodexPendingRequest::userInputMethod.toStdString()},
                {"params",
                 {{"threadId", "t1"},
                  {"questions",
                   {{{"id", "color"}, {"question", "Colour?"}}, {{"id", "size"}, {"question", "Size?"}}}}}}};
    };
    const CodexPendingRequest first = parsed(frame(1, "ls"));
    const CodexPendingRequest second = parsed(frame(2, "make"));
    AnswerMap answers;
    // Answers every question of the first request, with accept for approvals or Blue for user
    // input.
    for (const AgentQuestion& question : first.questions)
        answers.insert(question.id, {approvals ? QStringLiteral("accept") : QStringLiteral("Blue")});

    AgentSessionStore store;
    CodexPendingRequestRegistry registry(1h, &store);
    const auto asked = [&store] {
        QStringList ids;
        const AgentSessionStore::Snapshot sessions = store.snapshot();
        if (sessions.size() == 1) {
            for (const AgentQuestion& question : sessions.first().questions)
                ids.append(question.id);
        }
        return ids;
    };
    const auto idsOf = [](const QList<AgentQuestion>& questions) {
        QStringList ids;
        for (const AgentQuestion& question : questions)
            ids.append(question.id);
        return ids;
    };

    Replies replies;
    registry.registerAndWait(first, replies.reply());
    registry.registerAndWait(second, replies.reply());
    // The session holds the first request's questions, then the second's, in registration order,
    // compared through sessionQuestions.
    QCOMPARE(asked(), idsOf(first.sessionQuestions()) + idsOf(second.sessionQuestions()));
    // Each approval adds one question and each user-input request adds two, giving 2 or 4.
    QCOMPARE(asked().size(), approvals ? 2 : 4);

    if (answeredHere)
        QVERIFY(registry.resolve(first.requestID(), answers));
    else
        QVERIFY(registry.withdraw(first.requestID()));
    // Ending the first request removes only its own questions, even though they share tool ids
    // with the second's.
    QCOMPARE(asked(), idsOf(second.sessionQuestions()));
    QCOMPARE(store.snapshot().first().state, AgentSessionState::needsInput);
    QVERIFY(registry.contains(second.requestID()));

    // Ending the last request empties the session's questions and returns it to working.
    QVERIFY(registry.withdraw(second.requestID()));
    QCOMPARE(asked(), QStringList());
    QCOMPARE(store.snapshot().first().state, AgentSessionState::working);
}

namespace {

// The warnings logged under one category while it is alive.
class CapturedWarnings {
public:
    // The handler is a plain function pointer with no object, so the category and lines are
    // static, and only one capture may be alive at a time. The previous handler is saved for the
    // destructor.
    explicit CapturedWarnings(const char* category) {
        s_category = category;
        s_lines.clear();
        m_previous = qInstallMessageHandler(&CapturedWarnings::handle);
    }
    // Restores whatever handler was installed before.
    ~CapturedWarnings() { qInstallMessageHandler(m_previous); }

    QStringList lines() const { return s_lines; }

private:
    // Keeps only warnings whose category matches exactly, compared as strings. Other messages are
    // not passed on to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtWarningMsg && context.category && qstrcmp(context.category, s_category) == 0)
            s_lines.append(message);
    }

    static inline const char* s_category = nullptr;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// A daemon sending thousands of requests past the limit makes one line at once and one with the number of
// the others once it has stopped for a while; a later burst is logged again.
void TestCodexPendingRequestRegistry::refusalsAreLoggedOncePerBurst() {
    CapturedWarnings warnings("quorrel.codex.requests");
    // With these limits, request 0 alone fills what t1 may have waiting, so every later one is
    // refused. 50ms is the quiet period that closes a burst.
    CodexPendingRequestRegistry registry(1h, nullptr, PendingRequestLimits{64, 1}, 50ms);
    Replies replies;
    // Request 0 is accepted and keeps waiting, so it adds no outcome.
    registry.registerAndWait(numbered(0), replies.reply());
    for (qint64 id = 1; id <= 1000; ++id)
        registry.registerAndWait(numbered(id), replies.reply());
    // Each of the 1000 refused registrations gets its reply at once, but only the first produces a
    // log line right away.
    QCOMPARE(replies.outcomes.size(), 1000);
    QCOMPARE(
        warnings.lines(),
        QStringList{QStringLiteral(
            "Request n:1 of thread t1 refused (1 requests already waiting): Codex asks in its terminal")});

    // The event loop runs until 50ms pass without a refusal, and the summary then counts the 999
    // refusals after the first.
    QTRY_COMPARE(warnings.lines().size(), 2);
    QCOMPARE(warnings.lines().last(),
             QStringLiteral("999 more requests refused in the same burst: Codex asks in its terminal"));

    // The quiet period has passed, so this refusal starts a new burst and is logged immediately.
    registry.registerAndWait(numbered(1001), replies.reply());
    QCOMPARE(warnings.lines().size(), 3);
    QVERIFY2(warnings.lines().last().startsWith(QStringLiteral("Request n:1001 of thread t1 refused")),
             qPrintable(warnings.lines().last()));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, which the posted events and QTRY loops need.
QTEST_GUILESS_MAIN(TestCodexPendingRequestRegistry)
#include "test_codex_pending_request_registry.moc"
