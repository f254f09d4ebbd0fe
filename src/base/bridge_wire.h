// SPDX-License-Identifier: MIT
#pragma once

// The names the hook side and the bridge must agree on: the routes, the hook roles the installed scripts
// name, the headers that carry the agent's pid and terminal, and the token file the sender reads. Free of any
// include: the hook sender, built without Qt and without the C++ standard library, reads them from here too.
namespace quorrel::bridge_wire {

// The health check; the only request that needs no token.
inline constexpr char healthRoute[] = "/healthz";

// One route per hook role, each decoded as that role's payload.
inline constexpr char claudeEventRoute[] = "/v1/claude/event";
inline constexpr char claudePermissionRoute[] = "/v1/claude/permission-request";
inline constexpr char codexNotifyRoute[] = "/v1/codex/notify";
// Any event: the AgentEvent format, a Codex notify payload or a Claude Code hook payload, told apart by their
// fields. Scripts and senders installed before the routes above post every event here.
inline constexpr char eventsRoute[] = "/v1/events";

// The roles an installed script passes to the sender; each names its route.
inline constexpr char claudeEventRole[] = "claude-event";
inline constexpr char claudePermissionRole[] = "claude-permission";
inline constexpr char codexNotifyRole[] = "codex-notify";

// The header through which Claude Code's hooks pass the agent's process id (header names are compared
// without regard to case; the bridge reads them lower-cased).
inline constexpr char agentPidHeader[] = "x-quorrel-agent-pid";

// The header through which every hook passes where the agent's terminal is: "NAME=value" items, one per
// variable of base/terminal_handle_forms.h that was set and well formed, separated by single spaces (no
// well-formed value holds a space or an '='). Absent when none was.
inline constexpr char terminalHeader[] = "x-quorrel-terminal";

// The file in Quorrel's support folder that holds the installation's bridge token.
inline constexpr char tokenFileName[] = "bridge.token";
// The Unix socket in Quorrel's folder on a remote host, which the host's link forwards to the desktop; the
// sender there posts to it with the host's own token, kept in tokenFileName beside it.
inline constexpr char remoteSocketFileName[] = "bridge.sock";

} // namespace quorrel::bridge_wire
