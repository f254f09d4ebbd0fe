// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "model/agent_event_kind.h"
#include "model/agent_kind.h"
#include "model/agent_question.h"
#include "model/origin.h"
#include "model/terminal_handles.h"

#include <QByteArray>
#include <QDateTime>
#include <QUuid>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace quorrel {

// One normalised event, whatever agent and channel it came from.
struct AgentEvent {
    qint64 version = 1;
    QUuid id;
    AgentKind agent = AgentKind::claudeCode;
    QString sessionID;
    AgentEventKind kind = AgentEventKind::sessionStarted;
    std::optional<QString> cwd;
    std::optional<qint32> pid;
    std::optional<QString> title;
    std::optional<AgentQuestion> question;
    QDateTime occurredAt;
    // Where the agent runs: set by whatever received the event (not part of its JSON form), and copied by
    // the store into the session.
    Origin origin;
    // Where the agent's terminal is: set by the hook router from the post's header (not part of the JSON
    // form), and copied by the store into the session.
    TerminalHandles terminal;

    // An event built inside Quorrel: version 1, a fresh random id, stamped with `clock`'s now.
    static AgentEvent make(AgentKind agent, QString sessionID, AgentEventKind kind,
                           const Clock& clock = systemNow);

    // Strict decoding of the JSON form: any missing required key, wrong JSON type, unknown enumeration text,
    // malformed id or date, or out-of-range pid rejects the whole event.
    static std::optional<AgentEvent> fromJson(const nlohmann::json& object);
    static std::optional<AgentEvent> decode(const QByteArray& bytes);

    nlohmann::json toJson() const;

    friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

std::optional<AgentQuestion> agentQuestionFromJson(const nlohmann::json& object);
nlohmann::json toJson(const AgentQuestion& question);

} // namespace quorrel
