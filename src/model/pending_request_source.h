// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/answer_map.h"
#include "model/answer_place.h"
#include "model/ended_prompt.h"
#include "model/pending_agent_request.h"
#include "model/subscriber_list.h"

#include <QList>
#include <QObject>
#include <QUuid>
#include <functional>

namespace quorrel {

// One agent's requests waiting for the user, as whoever shows and answers them sees every agent's: the
// model's list follows each source, and its answers and dismissals go back to the source of the request's
// agent. Lives on the services thread; every method must be called there.
class PendingRequestSource : public QObject {
    Q_OBJECT
public:
    using Shown = QList<PendingAgentRequest>;
    using ShownCallback = std::function<void(const Shown&)>;
    using EndingCallback = std::function<void(const EndedPrompt&)>;

    virtual AgentKind agent() const = 0;

    // `callback` runs on `receiver`'s thread: first with the current list, then after changes as `delivery`
    // says, in the order the requests arrived. Ends when `receiver` is destroyed or on unsubscribe().
    virtual QUuid subscribeShown(QObject* receiver, ShownCallback callback, SnapshotDelivery delivery) = 0;
    // `callback` runs on `receiver`'s thread once for every request that ends as a prompt the user saw
    // (see endedPrompt()), in the order they end. Ends when `receiver` is destroyed or on unsubscribe().
    virtual QUuid subscribeEndings(QObject* receiver, EndingCallback callback) = 0;
    // Ends a subscription of either kind.
    virtual void unsubscribe(const QUuid& subscriptionID) = 0;

    // False when no request with that id waits, or when the answers make no valid response to it (it then
    // keeps waiting). `from` is where the user answered.
    virtual bool resolve(const QString& requestID, const AnswerMap& answers,
                         AnswerPlace from = AnswerPlace::card) = 0;
    // The user dismissed it; an id that is not waiting is ignored.
    virtual void cancel(const QString& requestID) = 0;

protected:
    using QObject::QObject;
};

} // namespace quorrel
