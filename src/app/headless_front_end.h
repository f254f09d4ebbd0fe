// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_session.h"
#include "model/pending_agent_request.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

class QTextStream;

namespace quorrel {

class AppModel;

// The front end for a machine without a display (or `--headless`): it shows nothing and answers nothing, it
// writes what the model shows to a text stream. Readable lines by default, one per session or request that
// changed and one per status text that changed; with `json`, one JSON object per line for scripts:
//   {"type":"sessions","sessions":[...]}            every session, after each change
//   {"type":"requests","requests":[...]}            every pending request, after each change
//   {"type":"status","bridge":"...","codex":"..."}  after either status text changed
class HeadlessFrontEnd : public QObject {
    Q_OBJECT
public:
    HeadlessFrontEnd(AppModel* model, QTextStream* out, bool json, QObject* parent = nullptr);

private:
    void sessionsChanged();
    void requestsChanged();
    void statusChanged();
    void write(const QString& line);

    AppModel* m_model;
    QTextStream* m_out;
    bool m_json;
    QHash<QString, AgentSession> m_sessions;
    QList<PendingAgentRequest> m_requests;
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
