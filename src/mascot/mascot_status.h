// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_session.h"

#include <QColor>
#include <QList>
#include <QString>

namespace quorrel {

// What the pill under the mascot says about all sessions together.
struct MascotStatus {
    enum class Dot { purple, orange, red, secondary };

    QString text;
    Dot dot = Dot::secondary;
    qsizetype sessionCount = 0;

    static MascotStatus of(const QList<AgentSession>& sessions);
    static QColor colour(Dot dot);
    // "Sprocklet mascot, " and the status text.
    QString accessibleLabel() const { return QStringLiteral("Sprocklet mascot, ") + text; }

    friend bool operator==(const MascotStatus&, const MascotStatus&) = default;
};

} // namespace quorrel
