// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_session_state.h"

#include <QString>
#include <optional>

namespace quorrel {

// Where built-in artwork comes from, so the still mascot of the status menu can be drawn from something else
// in tests.
class MascotAssetProviding {
public:
    virtual ~MascotAssetProviding() = default;
    // The still image that stands for a session state, or nothing.
    virtual std::optional<QString> imageURL(AgentSessionState state) const = 0;
};

// The artwork compiled into Quorrel (":/Mascots/..."), with the installed share/quorrel folder as the
// fallback.
class DefaultMascotAssets : public MascotAssetProviding {
public:
    std::optional<QString> imageURL(AgentSessionState state) const override;

    // "MascotIdle", "MascotWorking" or "MascotNeedsInput".
    static QString stillName(AgentSessionState state);
};

} // namespace quorrel
