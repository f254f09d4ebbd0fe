// SPDX-License-Identifier: MIT
#include "model/asker_name.h"

#include <QStringList>

namespace quorrel {

namespace {

// U+00B7, a middle dot with a space on each side, goes between the parts of a name.
const QString separator = QStringLiteral(" \u00b7 ");

} // namespace

AskerName AskerName::of(const AgentSession& session) {
    return AskerName{session.agent, projectName(session.cwd), session.origin, session.title};
}

AskerName AskerName::of(const PendingAgentRequest& request, const AgentSession* session) {
    // Without a session only the agent and origin are known; project and title stay empty, so the
    // name is built from those two alone.
    AskerName name{request.agent, QString(), request.origin, QString()};
    if (session) {
        name.project = projectName(session->cwd);
        name.title = session->title;
    }
    return name;
}

QString AskerName::place() const {
    // A local session's place is its project alone, possibly empty; a remote one with no project
    // reads "on <host>".
    if (origin.isThisMachine())
        return project;
    return project.isEmpty() ? QStringLiteral("on ") + origin.host : project + originSuffix(origin);
}

QString AskerName::context() const {
    QStringList parts;
    // Empty parts are skipped, so the separator never starts, ends or doubles the result.
    if (const QString where = place(); !where.isEmpty())
        parts.append(where);
    if (!title.isEmpty())
        parts.append(title);
    return parts.join(separator);
}

QString AskerName::line() const {
    QString text = displayName(agent);
    if (!project.isEmpty())
        text += separator + project;
    // Unlike context(), the origin suffix follows the project with no separator, and is added even
    // when no project is known.
    text += originSuffix(origin);
    if (!title.isEmpty())
        text += separator + title;
    return text;
}

QString projectName(const QString& cwd) {
    QStringView path(cwd);
    // Trailing slashes are dropped but never the last character, so "/" and "///" both come out as
    // the root.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    if (path == u"/")
        return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/');
    // With no slash, lastIndexOf gives -1 and slicing from 0 keeps the whole path, so "webapp"
    // names itself and an empty cwd gives an empty name.
    return path.sliced(slash + 1).toString();
}

const AgentSession* findSession(const QList<AgentSession>& sessions, AgentKind agent,
                                const QString& sessionID, const Origin& origin) {
    // Matches on the key built from agent, id and origin, so equal session ids from two hosts are
    // not confused; a linear scan where the first match wins.
    const QString key = sessionKey(agent, sessionID, origin);
    for (const AgentSession& session : sessions) {
        if (session.id == key)
            return &session;
    }
    return nullptr;
}

} // namespace quorrel
