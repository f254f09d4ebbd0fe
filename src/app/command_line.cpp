// SPDX-License-Identifier: MIT
#include "app/command_line.h"

#include "agents/agent_integrations.h"
#include "model/agent_kind.h"

namespace quorrel {

namespace {

// Every parse failure is an invalidData error carrying a message meant for the user.
Error refusal(const QString& what) {
    return Error{Error::invalidData, what};
}

// "Claude Code and Codex": every agent's display name, in the agents' order.
QString agentDisplayNames() {
    // With two agents A and B, takeLast leaves [A] and the result is "A and B". With three it is
    // "A, B and C", and with one just the name. takeLast needs agentIntegrations() to be
    // non-empty.
    QStringList names;
    for (const AgentIntegration& integration : agentIntegrations())
        names.append(displayName(integration.agent));
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

Result<CommandLine> CommandLine::parse(const QStringList& arguments) {
    CommandLine line;
    // "hooks" and "remote" count only as the first word. Everything after it goes on unparsed, so
    // "quorrel hooks --help" reaches the hooks command, not help.
    if (!arguments.isEmpty() && arguments.first() == u"hooks") {
        line.command = Command::hooks;
        line.hooksArguments = arguments.mid(1);
        return line;
    }
    if (!arguments.isEmpty() && arguments.first() == u"remote") {
        line.command = Command::remote;
        line.remoteArguments = arguments.mid(1);
        return line;
    }
    // Help and version are settled after the loop, so their order on the line does not matter.
    // Help wins over version, and an unknown word anywhere fails the whole parse, even after
    // --help.
    bool help = false;
    bool version = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (word == u"--help" || word == u"-h") {
            help = true;
        } else if (word == u"--version") {
            version = true;
        } else if (word == u"--headless") {
            line.headless = true;
        } else if (word == u"--json") {
            line.json = true;
        } else if (word == u"--demo-state") {
            // value() returns an empty string past the end. So a trailing "--demo-state" fails
            // with the list of names and no "not" clause.
            const QString state = arguments.value(i + 1);
            const std::optional<DemoState> demo = demoStateFromText(state);
            if (!demo)
                return refusal(
                    QStringLiteral("--demo-state needs one of %1%2")
                        .arg(demoStateNames().join(QStringLiteral(", ")),
                             state.isEmpty() ? QString() : QStringLiteral(", not \"%1\"").arg(state)));
            line.demo = *demo;
            // Skips the state word that was just consumed, so it is not read as an unknown
            // command.
            ++i;
        } else if (word.startsWith(u'-')) {
            return refusal(QStringLiteral("unknown option \"%1\"").arg(word));
        } else {
            return refusal(QStringLiteral("unknown command \"%1\"").arg(word));
        }
    }
    if (help)
        line.command = Command::help;
    else if (version)
        line.command = Command::version;
    return line;
}

// The two arguments fill every %1 and %2. %1 is the agent command names joined by "|", and %2 is
// the display names, which appear twice.
QString CommandLine::usage() {
    return QStringLiteral(
               "Usage: quorrel [--headless [--json]] [--demo-state STATE]\n"
               "       quorrel hooks status | install [%1] | uninstall [%1]\n"
               "       quorrel remote add NAME | list | remove NAME\n"
               "       quorrel --version | --help\n"
               "\n"
               "Follows %2 sessions, shows their questions beside a floating mascot and\n"
               "answers them. Without a display, or with --headless, it runs the bridge and the Codex\n"
               "connection only and prints every session change and pending request (--json: one JSON\n"
               "object per line). --demo-state shows one state without starting any service or changing\n"
               "any configuration. STATE is idle, working, needsInput, an approval card (approvalBash,\n"
               "approvalWrite, approvalEdit, approvalWebFetch, approvalPlan or approvalMcp) or\n"
               "twoProjects (two sessions in two projects asking the same command).\n"
               "\n"
               "  hooks status     whether the %2 hooks are installed\n"
               "  hooks install    installs them (every agent's, or the one named)\n"
               "  hooks uninstall  removes them (every agent's, or the one named)\n"
               "  remote add       adds a host reached with `ssh NAME`: Quorrel links to it\n"
               "  remote list      each remote host and the state of its link\n"
               "  remote remove    removes a host: its link ends, its token is revoked\n")
        .arg(agentCommandNames(QStringLiteral("|")), agentDisplayNames());
}

} // namespace quorrel
