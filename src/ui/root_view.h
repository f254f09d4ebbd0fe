// SPDX-License-Identifier: MIT
#pragma once

#include "model/agent_kind.h"
#include "model/ended_prompt.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorrel {

class AppModel;
class AutostartEntry;
class MascotSettingsSection;
class StaticMascotView;
class ToggleSwitch;

// The status menu: the mascot's current look, the name, the bridge status, a hint when questions wait on the
// mascot, the sessions, the prompts that ended recently ("Recent", folded until opened), a hook row per
// agent, "Open at login", the mascot settings and Quit. Shown in the pop-up from the tray icon and in the
// settings window. While hidden it leaves the sessions, the hint and Recent as they are and brings them up to
// date when shown.
class RootView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 420;
    static constexpr int minimumHeight = 480;
    static constexpr int maximumHeight = 640;

    // `autostart` may be null: then there is no "Open at login" row.
    RootView(AppModel* model, AutostartEntry* autostart, QWidget* parent = nullptr);

    // "1 question waiting on the mascot", "2 questions ...", or empty when nothing waits.
    static QString hintText(qsizetype pendingCount);
    // A row of "Recent": "14:03  Claude Code · webapp on devbox", then "Bash: make build — Allow, on the
    // card".
    static QString recentHeading(const EndedPrompt& prompt);
    static QString recentOutcome(const EndedPrompt& prompt);
    // "Codex hooks: installed" and the title of the button beside it, for the agent's hook status.
    QString hookStatusText(AgentKind agent) const;
    QString hookButtonText(AgentKind agent) const;
    MascotSettingsSection* mascotSettings() const { return m_mascotSettings; }
    StaticMascotView* mascot() const { return m_mascot; }

Q_SIGNALS:
    void quitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshSessions();
    void refreshPending();
    void refreshRecent();
    void refreshStatus();
    void toggleHooks(AgentKind agent);
    void toggleAutostart(bool enabled);

    QPointer<AppModel> m_model;
    AutostartEntry* m_autostart = nullptr;
    StaticMascotView* m_mascot = nullptr;
    QLabel* m_bridge = nullptr;
    QWidget* m_hint = nullptr;
    QLabel* m_hintText = nullptr;
    QWidget* m_sessions = nullptr;
    QVBoxLayout* m_sessionList = nullptr;
    // One per agent, in the agents' order: its hook status and the button that installs or removes them.
    struct HookRow {
        AgentKind agent;
        QLabel* status = nullptr;
        QPushButton* button = nullptr;
    };
    std::vector<HookRow> m_hookRows;
    QLabel* m_codexStatus = nullptr;
    ToggleSwitch* m_openAtLogin = nullptr;
    QLabel* m_autostartError = nullptr;
    QPushButton* m_recentToggle = nullptr;
    QWidget* m_recent = nullptr;
    QVBoxLayout* m_recentList = nullptr;
    bool m_recentOpen = false;
    MascotSettingsSection* m_mascotSettings = nullptr;
    // Model changes that arrived while the menu was hidden, applied when it is shown.
    bool m_sessionsStale = false;
    bool m_pendingStale = false;
    bool m_recentStale = false;
};

} // namespace quorrel
