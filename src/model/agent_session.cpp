// SPDX-License-Identifier: MIT
#include "model/agent_session.h"

#include "model/agent_event.h"
#include "model/rfc3339.h"

#include <QUrl>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorrel {

// This machine gives "codex:abc". Remote host "box" gives "codex@box:abc". Percent-encoding turns
// a host such as "::1" into "%3A%3A1", so no ':' or '@' in the host can split the key differently.
QString sessionKey(AgentKind agent, const QString& sessionID, const Origin& origin) {
    if (origin.isThisMachine())
        return toText(agent) + QLatin1Char(':') + sessionID;
    return toText(agent) + QLatin1Char('@') + QString::fromLatin1(QUrl::toPercentEncoding(origin.host)) +
           QLatin1Char(':') + sessionID;
}

QString originSuffix(const Origin& origin) {
    // Empty for this machine, so callers can always append it.
    return origin.isThisMachine() ? QString() : QStringLiteral(" on ") + origin.host;
}

nlohmann::json AgentSession::toJson() const {
    // Every key is always present. Unset quietSince, disconnectedSince and restoredAt, a missing
    // pid, and this machine's host are written as JSON null.
    nlohmann::json questionList = nlohmann::json::array();
    for (const AgentQuestion& question : questions)
        questionList.push_back(quorrel::toJson(question));
    return {{"id", id.toStdString()},
            {"agent", toText(agent).toStdString()},
            {"host", origin.isThisMachine() ? nlohmann::json() : nlohmann::json(origin.host.toStdString())},
            {"state", toText(state).toStdString()},
            {"cwd", cwd.toStdString()},
            {"title", title.toStdString()},
            {"pid", pid ? nlohmann::json(*pid) : nlohmann::json(nullptr)},
            {"questions", std::move(questionList)},
            {"updatedAt", formatRfc3339(updatedAt).toStdString()},
            {"quietSince", quietSince.isValid() ? nlohmann::json(formatRfc3339(quietSince).toStdString())
                                                : nlohmann::json()},
            {"disconnectedSince", disconnectedSince.isValid()
                                      ? nlohmann::json(formatRfc3339(disconnectedSince).toStdString())
                                      : nlohmann::json()},
            {"restoredAt", restoredAt.isValid() ? nlohmann::json(formatRfc3339(restoredAt).toStdString())
                                                : nlohmann::json()}};
}

QString stateText(const AgentSession& session, const QDateTime& now) {
    // Disconnection wins over quiet and restored, and quiet wins over restored, so at most one
    // note is shown.
    if (session.disconnectedSince.isValid())
        return toText(session.state) + QStringLiteral(" (disconnected)");
    if (!session.quietSince.isValid()) {
        if (session.restoredAt.isValid())
            return toText(session.state) + QStringLiteral(" (not heard from since Quorrel restarted)");
        return toText(session.state);
    }
    // Whole minutes, rounded down and never negative. Quiet since 10:00 with now at 10:12:59 is
    // 779 s, giving 12 min; a now before quietSince gives 0.
    const qint64 minutes = std::max<qint64>(0, session.quietSince.secsTo(now) / 60);
    return QStringLiteral("%1 (no activity for %2 min)").arg(toText(session.state)).arg(minutes);
}

} // namespace quorrel
