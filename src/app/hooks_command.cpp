// SPDX-License-Identifier: MIT
#include "app/hooks_command.h"

#include "agents/agent_integrations.h"
#include "agents/hook_sender_cleanup.h"
#include "app/bridge_token_check.h"
#include "base/bridge_port.h"
#include "bridge/installation_token_store.h"
#include "hooks/support_paths.h"
#include "model/agent_kind.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

namespace quorrel {

namespace {

// Said of installed hooks whose scripts or sender are not what `install` writes now.
const QString needsUpdate = QStringLiteral(", hook files need an update (quorrel hooks install)");

// Each agent's command name appears in both the install and the uninstall form, joined by "|", as
// the optional second argument.
QString usage() {
    const QString agents = agentCommandNames(QStringLiteral("|"));
    return QStringLiteral("usage: quorrel hooks status | install [%1] | uninstall [%1]").arg(agents);
}

// "Claude Code", "Codex" or "Claude Code and Codex".
QString agentNames(const std::vector<AgentKind>& agents) {
    // Every name is joined with " and ", so three agents would read "A and B and C". The callers
    // only call this when at least one agent succeeded.
    QStringList names;
    for (AgentKind agent : agents)
        names.append(displayName(agent));
    return names.join(QStringLiteral(" and "));
}

// Holds everything one invocation needs: the output streams, the bridge port, the token path, its
// folder and one installer per agent. run() picks the action and the agents, then hands off to
// status(), install() or uninstall().
class HooksCommand {
public:
    // m_out and m_err bind to the caller's streams when given, else to the own m_stdout and
    // m_stderr. This works only because those are declared earlier and so already exist. Likewise
    // m_support is derived from m_tokenPath, and m_hooks from m_home and m_support, so the
    // declaration order below must be kept.
    explicit HooksCommand(const HooksCommandOptions& options)
        : m_stdout(stdout), m_stderr(stderr), m_out(options.out ? *options.out : m_stdout),
          m_err(options.err ? *options.err : m_stderr), m_port(options.port),
          m_home(options.homeFolder.isEmpty() ? QDir::homePath() : options.homeFolder),
          m_tokenPath(options.supportFolder.isEmpty() ? InstallationTokenStore::defaultPath()
                                                      : SupportPaths{options.supportFolder}.tokenFile()),
          m_support(QFileInfo(m_tokenPath).absolutePath()), m_hooks(hookInstallersFor(m_home, m_support)) {
        // A given builtSender replaces the sender on every installer before any action runs.
        if (!options.builtSender.isEmpty()) {
            for (const AgentHooks& agent : m_hooks)
                agent.installer->setBuiltSender(options.builtSender);
        }
    }

    // Flushes both streams so that text written without Qt::endl still reaches the descriptors
    // before the command returns.
    ~HooksCommand() {
        m_out.flush();
        m_err.flush();
    }

    // Arguments are the action and at most one agent command name. For example, ["install"]
    // selects every installer, while ["install", name] selects only the one whose command name
    // equals name. Help is checked before the argument count, so "help x" still prints the usage
    // with status 0.
    int run(const QStringList& args) {
        if (args.isEmpty())
            return misused(usage());
        const QString& action = args.front();
        if (action == QLatin1String("help") || action == QLatin1String("--help") ||
            action == QLatin1String("-h")) {
            m_out << usage() << Qt::endl;
            return 0;
        }
        std::vector<const AgentHooks*> agents;
        if (args.size() > 2)
            return misused(usage());
        for (const AgentHooks& agent : m_hooks) {
            if (args.size() == 1 || args[1] == QLatin1String(commandNameOf(agent.agent)))
                agents.push_back(&agent);
        }
        // A second argument that matches no installer's command name ends here with status 2,
        // listing the known names before the usage.
        if (agents.empty())
            return misused(QStringLiteral("unknown agent \"%1\" (%2)\n")
                               .arg(args[1], agentCommandNames(QStringLiteral(" or "))) +
                           usage());
        // status takes no agent argument, so "status name" falls through to the usage with status
        // 2.
        if (action == QLatin1String("status") && args.size() == 1)
            return status();
        if (action == QLatin1String("install"))
            return install(agents);
        if (action == QLatin1String("uninstall"))
            return uninstall(agents);
        return misused(usage());
    }

private:
    // Indexes the integrations table by the enum's numeric value, so the table's order must follow
    // AgentKind's.
    static const char* commandNameOf(AgentKind agent) {
        return agentIntegrations()[std::size_t(agent)].commandName;
    }

    // Status 1 is for an action that was understood but could not be carried out.
    int fail(const QString& message) {
        m_err << message << Qt::endl;
        return 1;
    }

    // Arguments that were not understood: the status every command of quorrel gives them.
    int misused(const QString& message) {
        m_err << message << Qt::endl;
        return 2;
    }

    // Prints one line per installer and always returns 0. A token that fails to load or is empty
    // counts as missing, which marks every installed agent as needing an update.
    int status() {
        // Reading the token creates nothing; without one, installed hooks cannot be up to date.
        const Result<QString> token = QFileInfo::exists(m_tokenPath)
                                          ? InstallationTokenStore(m_tokenPath).load()
                                          : Result<QString>(QString());
        const bool haveToken = token && !token.value().isEmpty();
        bool anyInstalled = false;
        for (const AgentHooks& agent : m_hooks) {
            const HookInstaller& installer = *agent.installer;
            const HookInstallStatus status = installer.status();
            m_out << displayName(agent.agent) << " " << installer.hooksNoun() << ": " << toText(status);
            if (status != HookInstallStatus::notInstalled) {
                anyInstalled = true;
                if (!haveToken || !installer.filesAreCurrent(token.value(), m_port))
                    m_out << needsUpdate;
            }
            m_out << " (" << installer.agentConfigPath() << ")" << Qt::endl;
        }
        // The bridge is asked only when there is a token and some hooks are installed; otherwise
        // there is nothing to compare.
        if (haveToken && anyInstalled)
            reportRunningBridge(token.value());
        return 0;
    }

    // Installed hooks reach nothing when the bridge on their port holds another token or is not ours.
    void reportRunningBridge(const QString& token) {
        // Only a refused token and a port held by another user print a line; no bridge, an
        // accepted token and an unknown answer say nothing.
        switch (BridgeTokenCheck::check(m_port, token)) {
        case BridgeTokenCheck::Outcome::refusesToken:
            m_out << "Quorrel on 127.0.0.1:" << m_port << " does not take the token in " << m_tokenPath
                  << ": it refuses every hook until it is restarted" << Qt::endl;
            break;
        case BridgeTokenCheck::Outcome::otherUser:
            m_out << "127.0.0.1:" << m_port
                  << " is held by another user's program: the hooks send nothing to it" << Qt::endl;
            break;
        case BridgeTokenCheck::Outcome::noBridge:
        case BridgeTokenCheck::Outcome::takesToken:
        case BridgeTokenCheck::Outcome::unknownAnswer:
            break;
        }
    }

    // loadOrCreate writes a token when none exists. If that fails, no installer runs.
    int install(const std::vector<const AgentHooks*>& agents) {
        const Result<QString> token = InstallationTokenStore(m_tokenPath).loadOrCreate();
        if (!token)
            return fail(QStringLiteral("cannot install hooks: %1").arg(token.error().description));
        std::vector<AgentKind> done;
        for (const AgentHooks* agent : agents) {
            const HookInstaller& installer = *agent->installer;
            const QString name = displayName(agent->agent);
            const Result<void> result = installer.install(token.value(), m_port);
            // An installer error or a left-out part goes to standard error, and the remaining
            // agents are still tried. The result is 0 only when every selected agent got its
            // hooks, otherwise 1.
            if (!result) {
                m_err << name << ": Hook install error: " << result.error().description << Qt::endl;
                continue;
            }
            if (const std::optional<QString> leftOut = installer.installLeftOut()) {
                m_err << name << ": Hook install error: " << *leftOut << Qt::endl;
                continue;
            }
            m_out << name << ": " << installer.hooksNoun() << " installed in " << installer.agentConfigPath()
                  << Qt::endl;
            done.push_back(agent->agent);
        }
        if (!done.empty())
            m_out << agentNames(done) << " sessions started from now on will report to Quorrel." << Qt::endl;
        return done.size() == agents.size() ? 0 : 1;
    }

    // Each selected agent is tried even after one fails.
    int uninstall(const std::vector<const AgentHooks*>& agents) {
        std::vector<AgentKind> done;
        for (const AgentHooks* agent : agents) {
            const HookInstaller& installer = *agent->installer;
            const QString name = displayName(agent->agent);
            const Result<void> result = installer.uninstall();
            if (!result) {
                m_err << name << ": Hook uninstall error: " << result.error().description << Qt::endl;
                continue;
            }
            m_out << name << ": " << installer.hooksNoun() << " removed from " << installer.agentConfigPath()
                  << Qt::endl;
            done.push_back(agent->agent);
        }
        // The shared sender is checked against all installers, not only the selected ones. This
        // runs after every uninstall, and its failure returns 1 before the summary line.
        if (const Result<void> removed = removeUnusedHookSender(m_hooks); !removed) {
            m_err << "Hook uninstall error: " << removed.error().description << Qt::endl;
            return 1;
        }
        if (!done.empty())
            m_out << agentNames(done) << " sessions started from now on will no longer report to Quorrel."
                  << Qt::endl;
        return done.size() == agents.size() ? 0 : 1;
    }

    QTextStream m_stdout;
    QTextStream m_stderr;
    QTextStream& m_out;
    QTextStream& m_err;
    quint16 m_port;
    QString m_home;
    QString m_tokenPath;
    QString m_support;
    std::vector<AgentHooks> m_hooks;
};

} // namespace

// The port comes from QUORREL_PORT when set. An unusable value stops here with status 1, before
// any file is touched.
int runHooksCommand(const QStringList& args) {
    // Scripts installed here must post where the app listens, which QUORREL_PORT moves.
    const Result<quint16> port = bridgePortFromEnvironment();
    if (!port) {
        QTextStream(stderr) << port.error().description << Qt::endl;
        return 1;
    }
    HooksCommandOptions options;
    options.port = port.value();
    return runHooksCommand(args, options);
}

// Lets a caller supply its own streams, home and support folders, port and sender instead of the
// process defaults.
int runHooksCommand(const QStringList& args, const HooksCommandOptions& options) {
    return HooksCommand(options).run(args);
}

} // namespace quorrel
