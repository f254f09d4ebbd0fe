// SPDX-License-Identifier: MIT
#include "app/hooks_command.h"

#include "agents/hook_sender_cleanup.h"
#include "app/bridge_token_check.h"
#include "base/bridge_port.h"
#include "bridge/installation_token_store.h"
#include "claude/claude_hook_installer.h"
#include "codex/codex_hook_installer.h"
#include "model/agent_kind.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

namespace quorrel {

namespace {

enum class Agent { claude, codex };

// Said of installed hooks whose scripts or sender are not what `install` writes now.
const QString needsUpdate = QStringLiteral(", hook files need an update (quorrel hooks install)");

const QString usage =
    QStringLiteral("usage: quorrel hooks status | install [claude|codex] | uninstall [claude|codex]");

QString agentName(Agent agent) {
    return displayName(agent == Agent::claude ? AgentKind::claudeCode : AgentKind::codex);
}

// "Claude Code", "Codex" or "Claude Code and Codex".
QString agentNames(const QList<Agent>& agents) {
    QStringList names;
    for (Agent agent : agents)
        names.append(agentName(agent));
    return names.join(QStringLiteral(" and "));
}

class HooksCommand {
public:
    explicit HooksCommand(const HooksCommandOptions& options)
        : m_stdout(stdout), m_stderr(stderr), m_out(options.out ? *options.out : m_stdout),
          m_err(options.err ? *options.err : m_stderr), m_port(options.port),
          m_home(options.homeFolder.isEmpty() ? QDir::homePath() : options.homeFolder),
          m_tokenPath(options.supportFolder.isEmpty()
                          ? InstallationTokenStore::defaultPath()
                          : options.supportFolder + QStringLiteral("/bridge.token")),
          m_support(QFileInfo(m_tokenPath).absolutePath()),
          m_claude(ClaudeHookInstaller::forFolders(m_home, m_support)),
          m_codex(CodexHookInstaller::forFolders(m_home, m_support)) {
        if (!options.builtSender.isEmpty()) {
            m_claude.setBuiltSender(options.builtSender);
            m_codex.setBuiltSender(options.builtSender);
        }
    }

    ~HooksCommand() {
        m_out.flush();
        m_err.flush();
    }

    int run(const QStringList& args) {
        if (args.isEmpty())
            return misused(usage);
        const QString& action = args.front();
        if (action == QLatin1String("help") || action == QLatin1String("--help") ||
            action == QLatin1String("-h")) {
            m_out << usage << Qt::endl;
            return 0;
        }
        QList<Agent> agents{Agent::claude, Agent::codex};
        if (args.size() > 2)
            return misused(usage);
        if (args.size() == 2) {
            if (args[1] == QLatin1String("claude"))
                agents = {Agent::claude};
            else if (args[1] == QLatin1String("codex"))
                agents = {Agent::codex};
            else
                return misused(QStringLiteral("unknown agent \"%1\" (claude or codex)\n").arg(args[1]) +
                               usage);
        }
        if (action == QLatin1String("status") && args.size() == 1)
            return status();
        if (action == QLatin1String("install"))
            return install(agents);
        if (action == QLatin1String("uninstall"))
            return uninstall(agents);
        return misused(usage);
    }

private:
    int fail(const QString& message) {
        m_err << message << Qt::endl;
        return 1;
    }

    // Arguments that were not understood: the status every command of quorrel gives them.
    int misused(const QString& message) {
        m_err << message << Qt::endl;
        return 2;
    }

    int status() {
        // Reading the token creates nothing; without one, installed hooks cannot be up to date.
        const Result<QString> token = QFileInfo::exists(m_tokenPath)
                                          ? InstallationTokenStore(m_tokenPath).load()
                                          : Result<QString>(QString());
        const auto current = [&](const auto& installer) {
            return token && !token.value().isEmpty() && installer.filesAreCurrent(token.value(), m_port);
        };
        const HookInstallStatus claude = m_claude.status();
        m_out << "Claude Code hooks: " << toText(claude);
        if (claude != HookInstallStatus::notInstalled && !current(m_claude))
            m_out << needsUpdate;
        m_out << " (" << m_claude.settingsPath() << ")" << Qt::endl;
        const CodexHookStatus codex = m_codex.status();
        m_out << "Codex notify hook: " << toText(codex);
        if (codex != CodexHookStatus::notInstalled && !current(m_codex))
            m_out << needsUpdate;
        m_out << " (" << m_codex.configPath() << ")" << Qt::endl;
        if (token && !token.value().isEmpty() &&
            (claude != HookInstallStatus::notInstalled || codex != CodexHookStatus::notInstalled))
            reportRunningBridge(token.value());
        return 0;
    }

    // Installed hooks reach nothing when the bridge on their port holds another token or is not ours.
    void reportRunningBridge(const QString& token) {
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

    int install(const QList<Agent>& agents) {
        const Result<QString> token = InstallationTokenStore(m_tokenPath).loadOrCreate();
        if (!token)
            return fail(QStringLiteral("cannot install hooks: %1").arg(token.error().description));
        QList<Agent> done;
        for (Agent agent : agents) {
            if (agent == Agent::claude) {
                const Result<void> result = m_claude.install(token.value(), m_port);
                if (!result) {
                    m_err << "Claude Code: Hook install error: " << result.error().description << Qt::endl;
                    continue;
                }
                m_out << "Claude Code: hooks installed in " << m_claude.settingsPath() << Qt::endl;
            } else {
                const Result<void> result = m_codex.install(token.value(), m_port);
                if (!result) {
                    m_err << "Codex: Hook install error: " << result.error().description << Qt::endl;
                    continue;
                }
                // An earlier block of ours that names another script is left as the user may have edited it.
                if (m_codex.status() != CodexHookStatus::installed) {
                    m_err << "Codex: Hook install error: " << m_codex.configPath() << " already holds a \""
                          << CodexHookInstaller::markerLine()
                          << "\" block that names another script; it was left unchanged" << Qt::endl;
                    continue;
                }
                m_out << "Codex: notify hook installed in " << m_codex.configPath() << Qt::endl;
            }
            done.append(agent);
        }
        if (!done.isEmpty())
            m_out << agentNames(done) << " sessions started from now on will report to Quorrel." << Qt::endl;
        return done.size() == agents.size() ? 0 : 1;
    }

    int uninstall(const QList<Agent>& agents) {
        QList<Agent> done;
        for (Agent agent : agents) {
            const Result<void> result = agent == Agent::claude ? m_claude.uninstall() : m_codex.uninstall();
            if (!result) {
                m_err << agentName(agent) << ": Hook uninstall error: " << result.error().description
                      << Qt::endl;
                continue;
            }
            if (agent == Agent::claude)
                m_out << "Claude Code: hooks removed from " << m_claude.settingsPath() << Qt::endl;
            else
                m_out << "Codex: notify hook removed from " << m_codex.configPath() << Qt::endl;
            done.append(agent);
        }
        if (const Result<void> removed = removeUnusedHookSender(m_claude, m_codex); !removed) {
            m_err << "Hook uninstall error: " << removed.error().description << Qt::endl;
            return 1;
        }
        if (!done.isEmpty())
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
    ClaudeHookInstaller m_claude;
    CodexHookInstaller m_codex;
};

} // namespace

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

int runHooksCommand(const QStringList& args, const HooksCommandOptions& options) {
    return HooksCommand(options).run(args);
}

} // namespace quorrel
