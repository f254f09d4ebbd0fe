// SPDX-License-Identifier: MIT
#pragma once

#include "model/process_identity.h"

#include <QtGlobal>
#include <functional>
#include <optional>
#include <string_view>

namespace quorrel {

// Which process ids an agent may claim as its own. The id comes from outside (a hook's header), so only one
// that can be an agent of this user is taken: a positive decimal number, not init (1), not Quorrel itself,
// and a process that exists and belongs to this user. Anything else is no pid at all.
class AgentPidPolicy {
public:
    using Lookup = std::function<std::optional<ProcessIdentity>(qint32 pid)>;

    // The real process: this process's id and user, identities read from /proc.
    AgentPidPolicy();
    AgentPidPolicy(qint64 ownPid, uint ownUid, Lookup lookup);

    // Digits only (no sign, space or leading zero), within a 32-bit pid.
    static std::optional<qint32> parse(std::string_view text);

    std::optional<qint32> accept(std::string_view text) const;

private:
    qint64 m_ownPid;
    uint m_ownUid;
    Lookup m_lookup;
};

} // namespace quorrel
