// SPDX-License-Identifier: MIT
#include "agents/agent_integrations.h"
#include "agents/hook_sender_cleanup.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

// Registers AgentKind with the meta-type system so that QTest can use it as a data column type:
// addColumn<AgentKind> and QFETCH in senderStaysWhileAnyAgentHasHooks need this.
Q_DECLARE_METATYPE(quorrel::AgentKind)

namespace {

// The token and port are only passed through to install(). These tests check which files exist on
// disk afterwards, not what the installed hook configuration contains.
const QString token = QStringLiteral("dG9rZW4tZm9yLXRlc3RzLW9ubHktMzItYnl0ZXMhIQ==");
constexpr quint16 port = 7824;

// Every agent's installer for a temporary home and support folder, with a stand-in for the built sender.
struct Folders {
    // Declared first because members are initialised in declaration order, and the three paths
    // below call temp.filePath. QTemporaryDir deletes the whole tree when each test's Folders goes
    // out of scope. Only the build folder is created here, by makeBuiltSender.
    QTemporaryDir temp;
    QString home = temp.filePath(QStringLiteral("home"));
    QString support = temp.filePath(QStringLiteral("data/Quorrel"));
    QString builtSender = temp.filePath(QStringLiteral("build/quorrel-hook-sender"));

    // Creates the build folder and writes six bytes, so that there is a real file for install() to
    // copy. It returns false if the folder, the open or the write fails, which the callers turn
    // into a test failure.
    bool makeBuiltSender() const {
        if (!QDir().mkpath(temp.filePath(QStringLiteral("build"))))
            return false;
        QFile file(builtSender);
        return file.open(QIODevice::WriteOnly) && file.write("sender") == 6;
    }

    // Points every installer at the same built sender. The loop variable is const, but the
    // installer is reached through a pointer, so setBuiltSender can still change it.
    std::vector<AgentHooks> installers() const {
        std::vector<AgentHooks> hooks = hookInstallersFor(home, support);
        for (const AgentHooks& agent : hooks)
            agent.installer->setBuiltSender(builtSender);
        return hooks;
    }
};

} // namespace

class TestAgentHooks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The list is what every loop over the agents reads: one entry per agent, each with its own name on the
    // command line and its own files under the folders it is given.
    void listHasEveryAgentOnce() {
        // The test walks agentIntegrations(), hookInstallersFor and allAgentKinds by the same
        // index, so the three must list the agents in the same order.
        const std::span<const AgentIntegration> list = agentIntegrations();
        QCOMPARE(list.size(), std::size(allAgentKinds));
        Folders folders;
        const std::vector<AgentHooks> hooks = hookInstallersFor(folders.home, folders.support);
        QCOMPARE(hooks.size(), list.size());
        QSet<QString> names;
        QSet<QString> configs;
        for (std::size_t i = 0; i < list.size(); ++i) {
            QCOMPARE(list[i].agent, allAgentKinds[i]);
            QCOMPARE(hooks[i].agent, allAgentKinds[i]);
            QVERIFY(hooks[i].installer);
            const QString name = QLatin1String(list[i].commandName);
            QVERIFY(!name.isEmpty());
            names.insert(name);
            const QString config = hooks[i].installer->agentConfigPath();
            // The check includes the trailing '/', so a config placed in a sibling folder whose
            // name merely begins with the home path does not pass.
            QVERIFY2(config.startsWith(folders.home + QLatin1Char('/')), qPrintable(config));
            configs.insert(config);
            // Every agent names the same copy under support/Hooks. This shared file is why
            // removeUnusedHookSender must look at all agents before it deletes anything.
            QCOMPARE(hooks[i].installer->senderCopy().copyPath(),
                     folders.support + QStringLiteral("/Hooks/quorrel-hook-sender"));
            QCOMPARE(hooks[i].installer->status(), HookInstallStatus::notInstalled);
        }
        // The sets drop duplicates, so equal sizes prove that no two agents share a command name
        // or a config path.
        QCOMPARE(qsizetype(names.size()), qsizetype(list.size()));
        QCOMPARE(qsizetype(configs.size()), qsizetype(list.size()));
    }

    // With every agent's hooks installed, the sender copy stays through each uninstall but the last,
    // whichever agent that is.
    void senderStaysWhileAnyAgentHasHooks_data() {
        // One row per agent kind, each naming a different agent to uninstall last. This covers the
        // first, middle and final positions in the list alike.
        QTest::addColumn<AgentKind>("last");
        for (AgentKind agent : allAgentKinds)
            QTest::newRow(qPrintable(toText(agent))) << agent;
    }
    void senderStaysWhileAnyAgentHasHooks() {
        QFETCH(AgentKind, last);
        Folders folders;
        QVERIFY(folders.makeBuiltSender());
        const std::vector<AgentHooks> hooks = folders.installers();
        for (const AgentHooks& agent : hooks) {
            const Result<void> installed = agent.installer->install(token, port);
            // error() is read only when the result failed, since the description is needed only
            // then.
            QVERIFY2(installed.ok(), qPrintable(installed.ok() ? QString() : installed.error().description));
            QCOMPARE(agent.installer->status(), HookInstallStatus::installed);
        }
        // The path is taken from the front installer because all of them share it, as
        // listHasEveryAgentOnce checks.
        const QString copy = hooks.front().installer->senderCopy().copyPath();
        QVERIFY(QFile::exists(copy));

        for (const AgentHooks& agent : hooks) {
            if (agent.agent == last)
                continue;
            QVERIFY(agent.installer->uninstall().ok());
            // Cleanup runs after every single uninstall, with the full list, so the copy must
            // survive as long as any other agent still has hooks installed.
            QVERIFY(removeUnusedHookSender(hooks).ok());
            QVERIFY2(QFile::exists(copy), qPrintable(toText(agent.agent)));
        }
        // The chosen agent is uninstalled only after all the others, wherever it sits in the list.
        for (const AgentHooks& agent : hooks) {
            if (agent.agent == last)
                QVERIFY(agent.installer->uninstall().ok());
        }
        QVERIFY(removeUnusedHookSender(hooks).ok());
        QVERIFY(!QFile::exists(copy));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAgentHooks)
#include "test_agent_hooks.moc"
