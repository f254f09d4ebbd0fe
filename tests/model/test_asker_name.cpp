// SPDX-License-Identifier: MIT
// How a session or a request is named wherever the user sees it: the agent, the project, the host and the
// session's own title.
#include "model/asker_name.h"

#include <QTest>

using namespace quorrel;

// Registered so that AgentKind can be a QTest column and be fetched with QFETCH.
Q_DECLARE_METATYPE(quorrel::AgentKind)

class TestAskerName : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void namesTellSessionsApart_data() {
        QTest::addColumn<AgentKind>("agent");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("context");
        const auto claude = AgentKind::claudeCode;
        // With only the agent known, the line is the agent's display name alone, and the context
        // is empty.
        QTest::newRow("nothing known")
            << claude << QString() << QString() << QString() << QStringLiteral("Claude Code") << QString();
        // The project is the folder's last part, joined to the agent's name with " · ". The
        // context is the line without the agent's name.
        QTest::newRow("a project") << claude << QStringLiteral("/home/ada/webapp") << QString() << QString()
                                   << QStringLiteral("Claude Code \u00b7 webapp") << QStringLiteral("webapp");
        QTest::newRow("a project and a title")
            << claude << QStringLiteral("/home/ada/webapp") << QString() << QStringLiteral("Fix the login")
            << QStringLiteral("Claude Code \u00b7 webapp \u00b7 Fix the login")
            << QStringLiteral("webapp \u00b7 Fix the login");
        // A remote host follows the project as "on devbox". The trailing slash of /srv/api/ is
        // dropped before the last part is taken, giving api.
        QTest::newRow("remote, with everything")
            << AgentKind::codex << QStringLiteral("/srv/api/") << QStringLiteral("devbox")
            << QStringLiteral("Fix the login")
            << QStringLiteral("Codex \u00b7 api on devbox \u00b7 Fix the login")
            << QStringLiteral("api on devbox \u00b7 Fix the login");
        // Without a project the host still shows. The line then joins it to the agent's name with
        // a space, not " · ".
        QTest::newRow("remote, without a folder")
            << AgentKind::codex << QString() << QStringLiteral("devbox") << QString()
            << QStringLiteral("Codex on devbox") << QStringLiteral("on devbox");
        // A title alone still follows the agent's name, with no project part in front of it.
        QTest::newRow("a title alone")
            << claude << QString() << QString() << QStringLiteral("Fix the login")
            << QStringLiteral("Claude Code \u00b7 Fix the login") << QStringLiteral("Fix the login");
        // The root folder has no last part, so "/" itself stands as the project.
        QTest::newRow("the root folder") << claude << QStringLiteral("/") << QString() << QString()
                                         << QStringLiteral("Claude Code \u00b7 /") << QStringLiteral("/");
    }
    void namesTellSessionsApart() {
        QFETCH(AgentKind, agent);
        QFETCH(QString, cwd);
        QFETCH(QString, host);
        QFETCH(QString, title);
        QFETCH(QString, line);
        QFETCH(QString, context);
        // An empty host column means this machine; any other value names a remote host.
        const Origin origin = host.isEmpty() ? Origin::thisMachine() : Origin::remoteHost(host);

        AgentSession session;
        // The session's id is the key made from agent, raw id and origin, the same three that
        // findSession matches below.
        session.id = sessionKey(agent, QStringLiteral("0b5c1c7e-2f7a-4c1e-9d0a-6f1f4c2b8e11"), origin);
        session.agent = agent;
        session.origin = origin;
        session.cwd = cwd;
        session.title = title;
        const AskerName name = AskerName::of(session);
        QCOMPARE(name.line(), line);
        QCOMPARE(name.context(), context);

        // A request reads the same, named after its session.
        PendingAgentRequest request;
        request.agent = agent;
        request.origin = origin;
        request.sessionID = QStringLiteral("0b5c1c7e-2f7a-4c1e-9d0a-6f1f4c2b8e11");
        const QList<AgentSession> sessions{session};
        // The request carries only the raw id, so the session is found again from agent, id and
        // origin.
        const AgentSession* found = findSession(sessions, agent, request.sessionID, origin);
        QVERIFY(found);
        QCOMPARE(AskerName::of(request, found).line(), line);
        // Without its session: the agent and the host only.
        QCOMPARE(AskerName::of(request, nullptr).line(), displayName(agent) + originSuffix(origin));
    }

    // Sessions of another agent, another host or another id are never taken for the request's.
    void findSessionMatchesAgentHostAndID() {
        const Origin devbox = Origin::remoteHost(QStringLiteral("devbox"));
        AgentSession here;
        here.id = sessionKey(AgentKind::claudeCode, QStringLiteral("s1"));
        AgentSession there;
        there.id = sessionKey(AgentKind::claudeCode, QStringLiteral("s1"), devbox);
        AgentSession codex;
        codex.id = sessionKey(AgentKind::codex, QStringLiteral("s1"));
        const QList<AgentSession> sessions{here, there, codex};
        // QCOMPARE compares addresses: findSession returns a pointer to the matching element of
        // the list, and sessions[1] is the one keyed with the devbox origin.
        QCOMPARE(findSession(sessions, AgentKind::claudeCode, QStringLiteral("s1"), devbox), &sessions[1]);
        // Keyed without an origin argument, here answers a lookup on this machine, so the
        // two-argument sessionKey names the same session as thisMachine.
        QCOMPARE(findSession(sessions, AgentKind::claudeCode, QStringLiteral("s1"), Origin::thisMachine()),
                 &sessions[0]);
        QCOMPARE(findSession(sessions, AgentKind::codex, QStringLiteral("s1"), Origin::thisMachine()),
                 &sessions[2]);
        // An id that no session has gives a null pointer rather than a session of the same agent.
        QCOMPARE(findSession(sessions, AgentKind::codex, QStringLiteral("s2"), Origin::thisMachine()),
                 nullptr);
    }

    void projectIsTheFoldersLastPart_data() {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("project");
        QTest::newRow("plain") << QStringLiteral("/home/ada/webapp") << QStringLiteral("webapp");
        // Trailing slashes, even doubled ones, are stripped before the last part is taken.
        QTest::newRow("trailing slashes") << QStringLiteral("/home/ada/webapp//") << QStringLiteral("webapp");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("relative") << QStringLiteral("webapp") << QStringLiteral("webapp");
        // An empty folder gives an empty project, not a placeholder.
        QTest::newRow("empty") << QString() << QString();
    }
    void projectIsTheFoldersLastPart() {
        QFETCH(QString, cwd);
        QFETCH(QString, project);
        QCOMPARE(projectName(cwd), project);
    }
};

QTEST_GUILESS_MAIN(TestAskerName)
#include "test_asker_name.moc"
