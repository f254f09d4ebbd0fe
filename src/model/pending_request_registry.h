// SPDX-License-Identifier: MIT
#pragma once

#include "base/burst_warning.h"
#include "base/one_shot_timers.h"
#include "model/agent_kind.h"
#include "model/answer_map.h"
#include "model/ended_prompt.h"
#include "model/pending_request_limits.h"
#include "model/pending_request_outcome.h"
#include "model/pending_request_source.h"
#include "model/pending_request_table.h"
#include "model/session_question_sync.h"
#include "model/subscriber_list.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <optional>

namespace quorrel {

class AgentSessionStore;

// Where one agent's requests wait for the user: at most one per key, each registration answered exactly once
// (see PendingRequestTable), within the limits of what may wait, with its questions standing on its session
// (of its agent and origin) in `store` while the agent asks them. `Rules` says what differs between agents:
//
//   using Request = ...;                                          // with an `Origin origin`  using Reply =
//   ...;  static constexpr AgentKind agent; static constexpr BurstWarning::Category log;                  //
//   where refusals are logged static QString key(const Request&);                           // unique among
//   the waiting ones static QString describe(const Request&);                      // "Request 7 of thread
//   t1", for the log static QString sessionID(const Request&); static QList<AgentQuestion>
//   sessionQuestions(const Request&); // as they stand on the session static std::optional<qint32> pid(const
//   Request&); static PendingAgentRequest shown(const Request&); static bool conflicts(const Request&
//   waiting, const Request& incoming); // refuse, do not replace static bool accepts(const Request&, const
//   AnswerMap&);       // answers that make a valid response static bool stopsAsking(const Request&,
//   PendingRequestEnding); // its questions leave the session static void answer(const Reply&, const
//   Request&, const PendingRequestOutcome&); // the reply's bytes
//
// A refusal (over the limits, or a conflict) answers at once as `refused`: no card, the agent asks in its
// own terminal, and a burst of refusals is logged as one line at once and one with the number of the others
// once the burst is over. Lives on the services thread; every method must be called there, and replies run
// there.
template <typename Rules> class PendingRequestRegistry : public PendingRequestSource {
public:
    using Request = typename Rules::Request;
    using Reply = typename Rules::Reply;
    using Snapshot = QList<Request>;
    using SnapshotCallback = std::function<void(const Snapshot&)>;
    using Ending = PendingRequestEnding;
    using Outcome = PendingRequestOutcome;

    // How long refusals must stop before a burst of them counts as over.
    static constexpr std::chrono::milliseconds defaultRefusalQuiet{std::chrono::seconds(5)};

    AgentKind agent() const override { return Rules::agent; }

    // The same key already waiting ends first, as `replaced`; when `Rules` finds the two in conflict, the
    // waiting one ends as `replaced` and this one at once as `refused`.
    void registerAndWait(Request request, std::chrono::milliseconds timeout, Reply reply) {
        const QString key = Rules::key(request);
        const qsizetype others = m_table.size() - (m_table.contains(key) ? 1 : 0);
        if (const std::optional<QString> refusal =
                m_limits.refusal(Rules::sessionQuestions(request).size(), others)) {
            // A runaway agent can send thousands a second: a line each would flood standard error.
            warnRefused(request, *refusal);
            Rules::answer(reply, request, Outcome{Ending::refused, std::nullopt});
            return;
        }
        if (const Request* waiting = m_table.find(key); waiting && Rules::conflicts(*waiting, request)) {
            warnRefused(request, QStringLiteral("it repeats the id of a waiting request with other content"));
            m_table.end(key, Outcome{Ending::replaced, std::nullopt});
            Rules::answer(reply, request, Outcome{Ending::refused, std::nullopt});
            return;
        }
        m_questions.requestWaiting(request.origin, Rules::sessionID(request),
                                   Rules::sessionQuestions(request), Rules::pid(request));
        // Taken now: by the time the prompt ends its session may have gone.
        PromptSessionContext context = m_questions.context(request.origin, Rules::sessionID(request));
        m_table.registerAndWait(key, std::move(request), timeout,
                                [this, reply = std::move(reply),
                                 context = std::move(context)](const Request& ended, const Outcome& outcome) {
                                    Rules::answer(reply, ended, outcome);
                                    if (Rules::stopsAsking(ended, outcome.ending))
                                        m_questions.requestSettled(ended.origin, Rules::sessionID(ended),
                                                                   Rules::sessionQuestions(ended));
                                    noteEnding(ended, outcome, context);
                                });
    }

    bool resolve(const QString& requestID, const AnswerMap& answers,
                 AnswerPlace from = AnswerPlace::card) override {
        const Request* waiting = m_table.find(requestID);
        if (!waiting || !Rules::accepts(*waiting, answers))
            return false;
        Outcome outcome{Ending::answered, answers};
        outcome.answeredFrom = from;
        return m_table.end(requestID, outcome).has_value();
    }

    void cancel(const QString& requestID) override {
        m_table.end(requestID, Outcome{Ending::cancelled, std::nullopt});
    }

    // Ends a waiting request as `withdrawn`: it was dealt with elsewhere, and the agent expects no response.
    // Returns it when it was waiting.
    std::optional<Request> withdraw(const QString& requestID) {
        return m_table.end(requestID, Outcome{Ending::withdrawn, std::nullopt});
    }
    // Withdraws every waiting request that `matches`; returns them in the order they arrived.
    QList<Request> withdrawWhere(const std::function<bool(const Request&)>& matches) {
        return m_table.endWhere(matches, Ending::withdrawn);
    }

    // Ends every waiting request as `shutDown` and publishes the (empty) list once, whether or not anything
    // was waiting. New registrations are taken afterwards.
    void shutdown() { m_table.shutdown(); }

    bool contains(const QString& requestID) const { return m_table.contains(requestID); }
    Snapshot pendingRequests() const { return m_table.pendingRequests(); } // in the order they arrived

    // `callback` runs on `receiver`'s thread: first with the current list, then after changes as `delivery`
    // says. Ends when `receiver` is destroyed or on unsubscribe().
    QUuid subscribe(QObject* receiver, SnapshotCallback callback, SnapshotDelivery delivery) {
        return m_table.subscribe(receiver, std::move(callback), delivery);
    }
    QUuid subscribeShown(QObject* receiver, ShownCallback callback, SnapshotDelivery delivery) override {
        return m_table.subscribe(
            receiver,
            [callback = std::move(callback)](const Snapshot& requests) {
                Shown shown;
                shown.reserve(requests.size());
                for (const Request& request : requests)
                    shown.append(Rules::shown(request));
                callback(shown);
            },
            delivery);
    }
    QUuid subscribeEndings(QObject* receiver, EndingCallback callback) override {
        return m_endings.subscribe(
            receiver,
            [callback = std::move(callback)](const QList<EndedPrompt>& prompts) {
                for (const EndedPrompt& prompt : prompts)
                    callback(prompt);
            },
            SnapshotDelivery::every);
    }
    void unsubscribe(const QUuid& subscriptionID) override {
        m_table.unsubscribe(subscriptionID);
        m_endings.cancel(subscriptionID);
    }
    qsizetype subscriberCount() const { return m_table.subscriberCount() + m_endings.size(); }

protected:
    // Without a store, no session is touched. Timeouts come from `timers` (Qt's own unless given).
    PendingRequestRegistry(AgentSessionStore* store, PendingRequestLimits limits,
                           std::chrono::milliseconds refusalQuiet, OneShotTimers* timers, QObject* parent)
        : PendingRequestSource(parent), m_limits(limits),
          m_refusals(Rules::log,
                     QStringLiteral("%1 more requests refused in the same burst: ") +
                         displayName(Rules::agent) + QStringLiteral(" asks in its terminal"),
                     refusalQuiet, this),
          m_questions(store, Rules::agent), m_endings(this, [] { return QList<EndedPrompt>(); }),
          m_table(this, timers) {}

    // Forgets every waiting request without calling its reply.
    void abandon() { m_table.abandon(); }

private:
    void warnRefused(const Request& request, const QString& reason) {
        m_refusals.warn(QStringLiteral("%1 refused (%2): %3 asks in its terminal")
                            .arg(Rules::describe(request), reason, displayName(Rules::agent)));
    }

    // Those who follow endings hear of each one that was a prompt the user saw; nothing is kept here.
    void noteEnding(const Request& ended, const Outcome& outcome, const PromptSessionContext& context) {
        if (m_endings.size() == 0)
            return;
        if (std::optional<EndedPrompt> prompt =
                endedPrompt(Rules::shown(ended), outcome, context, m_questions.now()))
            m_endings.publish(QList<EndedPrompt>{std::move(*prompt)});
    }

    PendingRequestLimits m_limits;
    BurstWarning m_refusals;
    SessionQuestionSync m_questions;
    SubscriberList<QList<EndedPrompt>> m_endings; // before the table, whose destruction still ends requests
    // Last: its destruction answers what still waits, which may still take questions off their sessions.
    PendingRequestTable<Request> m_table;
};

} // namespace quorrel
