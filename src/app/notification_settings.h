// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"

#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <iterator>

namespace quorrel {

// What a desktop notification tells of a session.
enum class NotificationKind { needsApproval, question, startedWorking };
inline constexpr NotificationKind allNotificationKinds[] = {
    NotificationKind::needsApproval, NotificationKind::question, NotificationKind::startedWorking};

// "needsApproval", ...: the key in the settings file.
QString toText(NotificationKind kind);
// "Needs approval", ...: what the settings show.
QString displayName(NotificationKind kind);

// Which notifications the user wants, per agent and kind (all by default), and how long a prompt of a session
// whose terminal is in front may wait before it is notified all the same. Kept in Quorrel's support folder as
// an INI file, [notifications] group.
struct NotificationSettings {
    static constexpr std::chrono::seconds defaultFocusGrace{20};

    std::chrono::milliseconds focusGrace = defaultFocusGrace;

    bool isOn(AgentKind agent, NotificationKind kind) const { return m_on[index(agent, kind)]; }
    void setOn(AgentKind agent, NotificationKind kind, bool on) { m_on[index(agent, kind)] = on; }

    // The settings in `path`; the defaults for whatever it does not say (or when there is no such file).
    static NotificationSettings load(const QString& path);
    // Writes them to `path` (replacing the file whole, never half written); false when that failed.
    bool save(const QString& path) const;

    friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;

private:
    static std::size_t index(AgentKind agent, NotificationKind kind) {
        return std::size_t(agent) * std::size(allNotificationKinds) + std::size_t(kind);
    }
    std::array<bool, std::size(allAgentKinds) * std::size(allNotificationKinds)> m_on = [] {
        std::array<bool, std::size(allAgentKinds) * std::size(allNotificationKinds)> all{};
        all.fill(true);
        return all;
    }();
};

} // namespace quorrel
