// SPDX-License-Identifier: MIT
#pragma once

#include "base/one_shot_timers.h"
#include "model/agent_session.h"
#include "remote/ssh_command.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

namespace quorrel {

class RemoteShell;

// The programs going to a session may run (found on the PATH unless a path is given) and what it needs to
// know of the desktop. Only these programs ever run, each with ids that passed their form as separate
// arguments; nothing of a payload and no shell.
struct GoToSessionOptions {
    QString tmux = QStringLiteral("tmux");
    QString kitten = QStringLiteral("kitten");
    QString wezterm = QStringLiteral("wezterm");
    // The X11 display to activate windows on (DISPLAY); empty: none.
    QByteArray display = qgetenv("DISPLAY");
    QString procRoot = QStringLiteral("/proc");
    // How long each program may take before it is ended and the next way is tried.
    std::chrono::milliseconds timeout{std::chrono::seconds(3)};
    SshSetup ssh;
};

struct GoToSessionOutcome {
    // Whether the session's terminal was brought forward.
    bool reached = false;
    // Where the session is ("tmux pane %3 in session work, window 2"): what was brought forward, or, when
    // nothing was, where the user finds it (shown with a copy button).
    QString location;
};

// Brings the terminal an agent session runs in to the front, from the handles its hooks sent, trying in
// turn: its tmux pane (select the window and the pane, switch the most recently active client, preferably one
// showing that tmux session, to it, then raise that client's terminal window), its kitty window
// (`kitten @ focus-window`), its WezTerm pane (`wezterm cli activate-pane`), and on X11 (XWayland too) the
// window of the agent's process or its nearest ancestor. Another host's session: its tmux pane through the
// user's ssh. Lives on the GUI thread and never blocks it: programs run as asynchronous processes ended after
// the timeout, the X11 round trips on a pool thread.
class GoToSession : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const GoToSessionOutcome&)>;

    explicit GoToSession(OneShotTimers& timers, GoToSessionOptions options = {}, QObject* parent = nullptr);
    ~GoToSession() override;

    // `done` runs once, later on this thread (never from inside this call), unless this object is destroyed
    // first.
    void go(const AgentSession& session, Done done);

private:
    struct Attempt;
    using Ran = std::function<void(bool succeeded, const QByteArray& output)>;

    void tryTmux(const std::shared_ptr<Attempt>& attempt);
    void tryKitty(const std::shared_ptr<Attempt>& attempt);
    void tryWezterm(const std::shared_ptr<Attempt>& attempt);
    void tryX11(const std::shared_ptr<Attempt>& attempt);
    void tryRemoteTmux(const std::shared_ptr<Attempt>& attempt);
    void selectTmuxPane(const std::shared_ptr<Attempt>& attempt, const QStringList& server,
                        const QString& pane);
    void raiseX11(const QList<qint64>& pids, std::function<void(bool raised)> then);
    void finish(const std::shared_ptr<Attempt>& attempt, bool reached, const QString& location);

    void run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
             Ran ran);

    OneShotTimers& m_timers;
    GoToSessionOptions m_options;
    RemoteShell* m_remote;
};

// Where a session is, in words and without asking any program: its tmux pane, kitty window, WezTerm pane or
// the terminal window of its pid, with its host; what is known when none of these is.
QString sessionLocationText(const AgentSession& session);

} // namespace quorrel
