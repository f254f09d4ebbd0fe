// SPDX-License-Identifier: MIT
#include "model/agent_pid_policy.h"

#include <limits>
#include <unistd.h>

namespace quorrel {

// Reads this process's id and real user id once, at construction.
AgentPidPolicy::AgentPidPolicy()
    : AgentPidPolicy(qint64(::getpid()), uint(::getuid()),
                     [](qint32 pid) { return ProcessIdentity::read(pid); }) {}

AgentPidPolicy::AgentPidPolicy(qint64 ownPid, uint ownUid, Lookup lookup)
    : m_ownPid(ownPid), m_ownUid(ownUid), m_lookup(std::move(lookup)) {}

std::optional<qint32> AgentPidPolicy::parse(std::string_view text) {
    // Ten digits at most keeps the sum within qint64. A leading '0' rejects both "0" and padded
    // forms such as "042".
    if (text.empty() || text.size() > 10 || text.front() == '0')
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Ten digits can reach 9999999999, so e.g. "2147483648" passes the digit loop but stops here.
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

std::optional<qint32> AgentPidPolicy::accept(std::string_view text) const {
    const std::optional<qint32> pid = parse(text);
    // The cheap checks come first, so there is no lookup for bad text, init, this process, or a
    // missing lookup function.
    if (!pid || *pid == 1 || *pid == m_ownPid || !m_lookup)
        return std::nullopt;
    const std::optional<ProcessIdentity> identity = m_lookup(*pid);
    // A process that is not found, or that runs as another real user, gives no pid.
    if (!identity || identity->realUid != m_ownUid)
        return std::nullopt;
    return pid;
}

} // namespace quorrel
