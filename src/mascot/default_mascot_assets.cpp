// SPDX-License-Identifier: MIT
#include "mascot/default_mascot_assets.h"

#include "look/built_in_resource.h"

namespace quorrel {

std::optional<QString> DefaultMascotAssets::imageURL(AgentSessionState state) const {
    // For working this looks for "Mascots/MascotWorking.svg", and returns nothing when the file is
    // in neither place.
    return resolveBuiltInResource(QStringLiteral("Mascots/%1.svg").arg(stillName(state)));
}

QString DefaultMascotAssets::stillName(AgentSessionState state) {
    switch (state) {
    case AgentSessionState::working:
        return QStringLiteral("MascotWorking");
    case AgentSessionState::needsInput:
    // error shares the needs-input artwork; idle, ended and any other value get MascotIdle.
    case AgentSessionState::error:
        return QStringLiteral("MascotNeedsInput");
    case AgentSessionState::idle:
    case AgentSessionState::ended:
        break;
    }
    return QStringLiteral("MascotIdle");
}

} // namespace quorrel
