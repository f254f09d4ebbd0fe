// SPDX-License-Identifier: MIT
#include "codex/codex_app_server_event_mapper.h"

namespace quorrel {

namespace {

// Any method not listed here gives nothing, so event() drops the frame even when it names a
// thread.
std::optional<AgentEventKind> kindFor(const QString& method) {
    if (method == u"thread/started")
        return AgentEventKind::sessionStarted;
    // Item notifications only say that the turn is still busy, which is what workStarted records.
    if (method == u"turn/started" || method == u"item/started" || method == u"item/completed")
        return AgentEventKind::workStarted;
    if (method == u"turn/completed")
        return AgentEventKind::workStopped;
    if (method == u"thread/closed")
        return AgentEventKind::sessionEnded;
    return std::nullopt;
}

} // namespace

// params.threadId wins whenever it is text, so a frame carrying both threadId and thread.id gets
// threadId even if they differ; a thread object whose id is missing or not text gives nothing
// rather than any other fallback.
std::optional<QString> CodexAppServerEventMapper::threadID(const CodexJSONRPC& frame) {
    const JSONValue& params = frame.paramsObject();
    if (std::optional<QString> id = textMember(params, "threadId"))
        return id;
    if (const JSONValue* thread = objectMember(params, "thread"))
        return textMember(*thread, "id");
    return std::nullopt;
}

// A frame without a method (a reply) is dropped first, then one that names no thread, then one
// whose method is not mapped; only a frame passing all three becomes an event.
std::optional<AgentEvent> CodexAppServerEventMapper::event(const CodexJSONRPC& frame) {
    if (!frame.method)
        return std::nullopt;
    const std::optional<QString> sessionID = threadID(frame);
    if (!sessionID)
        return std::nullopt;
    const std::optional<AgentEventKind> kind = kindFor(*frame.method);
    if (!kind)
        return std::nullopt;

    AgentEvent event = AgentEvent::make(AgentKind::codex, *sessionID, *kind);
    const JSONValue& params = frame.paramsObject();
    // No notification carries params.cwd; thread/started has the working directory in params.thread.cwd.
    event.cwd = textMember(params, "cwd");
    // params.thread.cwd is read only when params.cwd is missing or not text.
    if (!event.cwd) {
        if (const JSONValue* thread = objectMember(params, "thread"))
            event.cwd = textMember(*thread, "cwd");
    }
    // Whatever AgentEvent::make put into pid and question is cleared; nothing in the frame is read
    // into either.
    event.pid.reset();
    event.question.reset();
    return event;
}

} // namespace quorrel
