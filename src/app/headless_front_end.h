// SPDX-License-Identifier: MIT
#pragma once

#include "app/remote_host_status.h"
#include "model/agent_session.h"
#include "model/ended_prompt.h"
#include "model/pending_agent_request.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

namespace quorrel {

class AppModel;

// The front end for a machine without a display (or `--headless`): it shows nothing and answers nothing, it
// hands what changed in the model to a line sink, one line per session or request that changed, one per
// prompt that ended and one per status text that changed. Readable lines by default; with `json`, one JSON
// object per line for scripts:
//   {"type":"session","id":"...","session":{...}}    a session that is new or changed
//   {"type":"session","id":"...","session":null}     a session that has gone
//   {"type":"request","id":"...","request":{...}}    a pending request that is new or changed
//   {"type":"request","id":"...","request":null}     a request that no longer waits
//   {"type":"ended","id":"...","ended":{...}}        a prompt that ended: agent, host, project, title, what
//                                                    was asked, the choice, where ("card", "notification",
//                                                    "terminal", "withdrawn", "timedOut") and when
//   {"type":"status","bridge":"...","codex":"..."}   after either status text changed
//   {"type":"host","id":"...","host":{...}}          a remote host that is new or whose link changed
//                                                    ({"name","state","line"})
//   {"type":"host","id":"...","host":null}           a remote host that was removed
// Each line comes with the key of its subject (a session, a request, a host, "status", "bridge", "codex"): a
// later line of the same key supersedes it (see HeadlessOutput).
class HeadlessFrontEnd : public QObject {
    Q_OBJECT
public:
    using LineSink = std::function<void(const QString& key, const QString& line)>;

    HeadlessFrontEnd(AppModel* model, LineSink sink, bool json, QObject* parent = nullptr);

private:
    void sessionsChanged();
    void requestsChanged();
    void promptEnded(const EndedPrompt& prompt);
    void statusChanged();
    void remoteHostsChanged();
    void write(const QString& key, const QString& line);

    AppModel* m_model;
    LineSink m_sink;
    bool m_json;
    QHash<QString, AgentSession> m_sessions;
    QHash<QString, PendingAgentRequest> m_requests; // by line key
    QHash<QString, RemoteHostStatus> m_remoteHosts; // by name
    QString m_bridgeStatus;
    QString m_codexStatus;
};

// `quorrel --headless [--json] [--demo-state STATE]`: starts the coordinator with the bridge on
// 127.0.0.1:defaultBridgePort (QUORREL_PORT moves it), answers Claude Code permission requests with the
// fallback at once, prints as HeadlessFrontEnd does, and runs until SIGINT, SIGTERM or SIGHUP, which stop
// every service in order (waiting hooks get their reply) and exit with status 0. A bridge that cannot start
// prints "Bridge error: " and the reason and exits with status 1; a bridge that already answers on the port
// means Quorrel is already running (status 0). Creates the QCoreApplication itself.
int runHeadless(int& argc, char** argv, const QStringList& arguments);

} // namespace quorrel
