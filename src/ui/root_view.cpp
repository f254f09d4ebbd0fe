// SPDX-License-Identifier: MIT
#include "ui/root_view.h"

#include "app/app_model.h"
#include "base/visible_text.h"
#include "look/symbol_icon.h"
#include "look/theme.h"
#include "mascot/static_mascot_view.h"
#include "model/agent_kind.h"
#include "model/aggregate_state.h"
#include "model/asker_name.h"
#include "ui/autostart_entry.h"
#include "ui/mascot_settings_section.h"
#include "ui/notification_settings_section.h"
#include "ui/remote_hosts_section.h"
#include "ui/theme_label.h"
#include "ui/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

namespace quorrel {
namespace {

// This makes a one-pixel line filled with translucent black for use between settings groups; its
// border is turned off so only the fill shows.
QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.10); border: none;"));
    return line;
}

// What an agent's hook row calls it: "Claude hooks: installed", "Install Codex Hooks".
QString hookRowName(AgentKind agent) {
    // Each of the two agent kinds handled here gets a short name; a value outside these cases
    // falls back to displayName.
    switch (agent) {
    case AgentKind::claudeCode:
        return QStringLiteral("Claude");
    case AgentKind::codex:
        return QStringLiteral("Codex");
    }
    return displayName(agent);
}

QLabel* makeSymbol(const QString& name, const QColor& colour, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The symbol is rendered at the parent's device pixel ratio so it stays sharp on high-density
    // screens, while the label is fixed at the symbol's size in logical pixels.
    label->setPixmap(SymbolIcon::pixmap(name, colour, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

// The size limits and the theme's style sheet are set first. Then come the mascot, the name, the
// bridge status, and a scrolling middle, with the Quit button fixed below it. The middle holds, in
// order: the pending hint, sessions, recent prompts, hook rows, remote hosts, the optional login
// toggle, notification settings and mascot settings.
RootView::RootView(AppModel* model, AutostartEntry* autostart, QWidget* parent)
    : QWidget(parent), m_model(model), m_autostart(autostart) {
    setMinimumWidth(minimumWidth);
    setMinimumHeight(minimumHeight);
    setMaximumHeight(maximumHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(Theme::styleSheet());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(16);

    // Its state is set later by refreshSessions, from the aggregate of all sessions.
    m_mascot = new StaticMascotView(nullptr, this);
    column->addWidget(m_mascot, 0, Qt::AlignHCenter);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    auto* name = makeThemeLabel(QStringLiteral("Quorrel"), Theme::TextStyle::title, Theme::primaryText(),
                                this, QFont::Bold);
    heading->addWidget(name, 0, Qt::AlignHCenter);
    m_bridge = makeThemeLabel(QString(), Theme::TextStyle::caption, Theme::secondaryText(), this);
    m_bridge->setObjectName(QStringLiteral("bridgeStatus"));
    m_bridge->setWordWrap(true);
    m_bridge->setAlignment(Qt::AlignHCenter);
    heading->addWidget(m_bridge);
    column->addLayout(heading);

    // Only the middle scrolls; the heading and Quit stay in place. Horizontal scrolling is off, so
    // the wrapped labels fit the width instead of widening the content.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* inner = new QVBoxLayout(content);
    inner->setContentsMargins(2, 0, 10, 0);
    inner->setSpacing(16);

    // The two stretches centre the symbol and text. refreshPending shows the row only while at
    // least one request is pending.
    m_hint = new QWidget(content);
    m_hint->setObjectName(QStringLiteral("hint"));
    auto* hintRow = new QHBoxLayout(m_hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(5);
    hintRow->addStretch(1);
    hintRow->addWidget(makeSymbol(QStringLiteral("questionmark.circle.fill"), Theme::orange(), 13, m_hint));
    m_hintText =
        makeThemeLabel(QString(), Theme::TextStyle::caption, Theme::orange(), m_hint, QFont::DemiBold);
    hintRow->addWidget(m_hintText);
    hintRow->addStretch(1);
    inner->addWidget(m_hint);

    m_sessions = new QWidget(content);
    m_sessionList = new QVBoxLayout(m_sessions);
    m_sessionList->setContentsMargins(0, 0, 0, 0);
    m_sessionList->setSpacing(8);
    inner->addWidget(m_sessions);

    // The prompts that ended, folded away until asked for: the list is long and mostly history.
    m_recentToggle = new QPushButton(content);
    m_recentToggle->setObjectName(QStringLiteral("recentToggle"));
    m_recentToggle->setFlat(true);
    m_recentToggle->setCursor(Qt::PointingHandCursor);
    m_recentToggle->setFont(Theme::font(Theme::TextStyle::caption, QFont::DemiBold));
    m_recentToggle->setStyleSheet(
        QStringLiteral("QPushButton { border: none; text-align: left; padding: 0px; "
                       "background: transparent; color: %1; }")
            .arg(Theme::secondaryText().name()));
    // A click flips the open state and rebuilds the list, which gets its rows only while open.
    connect(m_recentToggle, &QPushButton::clicked, this, [this] {
        m_recentOpen = !m_recentOpen;
        refreshRecent();
    });
    inner->addWidget(m_recentToggle);
    m_recent = new QWidget(content);
    m_recent->setObjectName(QStringLiteral("recent"));
    m_recentList = new QVBoxLayout(m_recent);
    m_recentList->setContentsMargins(0, 0, 0, 0);
    m_recentList->setSpacing(6);
    inner->addWidget(m_recent);

    inner->addWidget(makeDivider(content));

    auto* hooks = new QVBoxLayout;
    hooks->setSpacing(6);
    // There is one row per entry of allAgentKinds, in that order. Each agent is captured by value,
    // so each button toggles its own agent's hooks. The kept HookRow lets refreshStatus update the
    // texts without rebuilding the rows.
    for (AgentKind agent : allAgentKinds) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        HookRow hookRow{agent};
        hookRow.status = makeThemeLabel(QString(), Theme::TextStyle::caption, Theme::primaryText(), content);
        hookRow.status->setObjectName(QStringLiteral("hookStatus"));
        row->addWidget(hookRow.status, 1);
        hookRow.button = new QPushButton(content);
        hookRow.button->setObjectName(QStringLiteral("secondary"));
        // The agent's text in the accessible name tells the buttons apart, since they share an
        // object name.
        hookRow.button->setAccessibleName(QStringLiteral("hookButton ") + toText(agent));
        hookRow.button->setCursor(Qt::PointingHandCursor);
        connect(hookRow.button, &QPushButton::clicked, this, [this, agent] { toggleHooks(agent); });
        row->addWidget(hookRow.button);
        hooks->addLayout(row);
        m_hookRows.push_back(hookRow);
    }
    // Below the hook rows, across the whole width: the Codex line can be a long error.
    m_codexStatus = makeThemeLabel(QString(), Theme::TextStyle::caption, Theme::primaryText(), content);
    m_codexStatus->setObjectName(QStringLiteral("codexStatus"));
    m_codexStatus->setWordWrap(true);
    hooks->addWidget(m_codexStatus);
    inner->addLayout(hooks);
    inner->addWidget(new RemoteHostsSection(model, content));

    // The login row exists only with an autostart entry; without one, m_openAtLogin and
    // m_autostartError stay null, and showEvent skips the switch.
    if (m_autostart) {
        auto* login = new QHBoxLayout;
        login->addWidget(makeThemeLabel(QStringLiteral("Open at login"), Theme::TextStyle::callout,
                                        Theme::primaryText(), content));
        login->addStretch(1);
        m_openAtLogin = new ToggleSwitch(content);
        m_openAtLogin->setObjectName(QStringLiteral("openAtLogin"));
        m_openAtLogin->setAccessibleName(QStringLiteral("Open at login"));
        m_openAtLogin->setChecked(m_autostart->isEnabled());
        connect(m_openAtLogin, &ToggleSwitch::toggled, this, &RootView::toggleAutostart);
        login->addWidget(m_openAtLogin);
        inner->addLayout(login);
        m_autostartError = makeThemeLabel(QString(), Theme::TextStyle::caption, Theme::red(), content);
        m_autostartError->setWordWrap(true);
        m_autostartError->hide();
        inner->addWidget(m_autostartError);
    }

    inner->addWidget(makeDivider(content));
    inner->addWidget(new NotificationSettingsSection(model, content));
    inner->addWidget(makeDivider(content));
    m_mascotSettings = new MascotSettingsSection(model, content);
    inner->addWidget(m_mascotSettings);
    inner->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // QScrollArea turned it on
    column->addWidget(scroll, 1);

    auto* quit = new QPushButton(QStringLiteral("Quit Sprocklet"), this);
    quit->setObjectName(QStringLiteral("borderless"));
    quit->setAccessibleName(QStringLiteral("quitButton"));
    quit->setCursor(Qt::PointingHandCursor);
    // Quit only emits quitRequested; what follows is up to whoever listens.
    connect(quit, &QPushButton::clicked, this, &RootView::quitRequested);
    column->addWidget(quit, 0, Qt::AlignHCenter);

    if (m_model) {
        // The session rows are rebuilt from scratch: a hidden menu catches up when it is shown instead.
        connect(m_model, &AppModel::sessionsChanged, this, [this] {
            if (isVisible())
                refreshSessions();
            else
                m_sessionsStale = true;
        });
        // The hint uses the same deferral: while hidden, a flag records that something changed,
        // and showEvent refreshes once, however many changes arrived.
        connect(m_model, &AppModel::pendingRequestsChanged, this, [this] {
            if (isVisible())
                refreshPending();
            else
                m_pendingStale = true;
        });
        connect(m_model, &AppModel::recentPromptsChanged, this, [this] {
            if (isVisible())
                refreshRecent();
            else
                m_recentStale = true;
        });
        // Status texts are set in place rather than rebuilt, so they follow the model at once,
        // even while the menu is hidden.
        connect(m_model, &AppModel::bridgeStatusChanged, this, &RootView::refreshStatus);
        connect(m_model, &AppModel::hookStatusChanged, this, &RootView::refreshStatus);
        connect(m_model, &AppModel::codexStatusChanged, this, &RootView::refreshStatus);
    }
    // The first fill runs whether or not the view is visible, so the menu has content the first
    // time it opens.
    refreshSessions();
    refreshPending();
    refreshRecent();
    refreshStatus();
}

QString RootView::hintText(qsizetype pendingCount) {
    // Zero or a negative count gives an empty string, and 1 gives the singular; 3 gives "3
    // questions waiting on the mascot".
    if (pendingCount <= 0)
        return {};
    return pendingCount == 1 ? QStringLiteral("1 question waiting on the mascot")
                             : QStringLiteral("%1 questions waiting on the mascot").arg(pendingCount);
}

QString RootView::recentHeading(const EndedPrompt& prompt) {
    // The end time is converted to local time and shown as hours and minutes, followed by two
    // spaces and the asker's line, built from the prompt's own agent, project, origin and title. A
    // prompt that ended at 14:05 local time starts "14:05  ".
    const AskerName asker{prompt.agent, prompt.project, prompt.origin, prompt.title};
    return prompt.endedAt.toLocalTime().toString(QStringLiteral("HH:mm")) + QStringLiteral("  ") +
           asker.line();
}

QString RootView::recentOutcome(const EndedPrompt& prompt) {
    // The three answered places name the chosen choice when there is one, as the choice, a comma,
    // then the place's description; without a choice they read "answered" plus the description.
    // Withdrawn and timed-out prompts give only the description. The question asked goes first,
    // before an em dash.
    QString outcome;
    switch (prompt.place) {
    case AnswerPlace::card:
    case AnswerPlace::notification:
    case AnswerPlace::terminal:
        if (prompt.choice.isEmpty())
            outcome = QStringLiteral("answered ") + describe(prompt.place);
        else
            outcome = prompt.choice + QStringLiteral(", ") + describe(prompt.place);
        break;
    case AnswerPlace::withdrawn:
    case AnswerPlace::timedOut:
        outcome = describe(prompt.place);
        break;
    }
    return prompt.asked + QStringLiteral(" \u2014 ") + outcome;
}

QString RootView::hookStatusText(AgentKind agent) const {
    // Without a model, every row reads as not installed.
    return hookRowName(agent) + QStringLiteral(" hooks: ") +
           toText(m_model ? m_model->hookStatus(agent) : HookInstallStatus::notInstalled);
}

QString RootView::hookButtonText(AgentKind agent) const {
    // The button offers the opposite of the row's status: Uninstall only when installed. Any other
    // status, or no model, offers Install with the agent's short name.
    if (m_model && m_model->hookStatus(agent) == HookInstallStatus::installed)
        return QStringLiteral("Uninstall Hooks"); // beside its row's "<agent> hooks: installed"
    return QStringLiteral("Install %1 Hooks").arg(hookRowName(agent));
}

void RootView::refreshSessions() {
    // Rows are deleted at once, including the empty-list placeholder, before the list is rebuilt
    // from the model.
    while (QLayoutItem* item = m_sessionList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<AgentSession> sessions = m_model ? m_model->sessions() : QList<AgentSession>{};
    // The mascot's state comes from the whole list, and it is set even when the list is empty.
    m_mascot->setState(aggregateState(sessions));
    if (sessions.isEmpty()) {
        auto* empty = new QWidget(m_sessions);
        empty->setObjectName(QStringLiteral("noSessions"));
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(0, 10, 0, 10);
        layout->setSpacing(8);
        layout->addWidget(makeSymbol(QStringLiteral("terminal"), Theme::secondaryText(), 30, empty), 0,
                          Qt::AlignHCenter);
        layout->addWidget(makeThemeLabel(QStringLiteral("No agent sessions"), Theme::TextStyle::headline,
                                         Theme::secondaryText(), empty),
                          0, Qt::AlignHCenter);
        m_sessionList->addWidget(empty);
        return;
    }
    for (const AgentSession& session : sessions) {
        auto* row = new QWidget(m_sessions);
        row->setObjectName(QStringLiteral("sessionRow"));
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        auto* top = new QHBoxLayout;
        // Named from its first event: agent, project, host and title (never its raw id).
        auto* title = makeThemeLabel(AskerName::of(session).line(), Theme::TextStyle::body,
                                     Theme::primaryText(), row, QFont::Bold);
        title->setObjectName(QStringLiteral("sessionTitle"));
        title->setWordWrap(true);
        top->addWidget(title, 1);
        // The state text is computed against the time the row is built, so it changes only when
        // the rows are rebuilt.
        auto* state = makeThemeLabel(stateText(session, QDateTime::currentDateTimeUtc()),
                                     Theme::TextStyle::body, Theme::primaryText(), row);
        state->setObjectName(QStringLiteral("sessionState"));
        top->addWidget(state);
        auto* goTo = new QToolButton(row);
        goTo->setObjectName(QStringLiteral("goToSession"));
        goTo->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("terminal"), Theme::secondaryText(), 14,
                                               row->devicePixelRatioF())));
        goTo->setAutoRaise(true);
        goTo->setCursor(Qt::PointingHandCursor);
        goTo->setToolTip(QStringLiteral("Go to session"));
        goTo->setAccessibleName(QStringLiteral("Go to session"));
        // The lambda holds copies of the model pointer and session id, and checks the pointer when
        // clicked, so it never refers back to this session object.
        connect(goTo, &QToolButton::clicked, this, [model = m_model, key = session.id] {
            if (model)
                model->goToSession(key);
        });
        top->addWidget(goTo);
        layout->addLayout(top);
        // The detail joins the working directory and pid with a bullet, leaving out whichever is
        // missing; a cwd of /tmp and pid 42 give "/tmp • pid 42". With neither, the line is
        // hidden.
        QStringList details;
        if (!session.cwd.isEmpty())
            details.append(session.cwd);
        if (session.pid)
            details.append(QStringLiteral("pid %1").arg(*session.pid));
        const QString detailText = details.join(QStringLiteral(" \u2022 "));
        auto* detail = makeThemeLabel(detailText, Theme::TextStyle::caption, Theme::secondaryText(), row);
        detail->setObjectName(QStringLiteral("sessionDetail"));
        detail->setWordWrap(true);
        detail->setVisible(!detailText.isEmpty());
        layout->addWidget(detail);
        m_sessionList->addWidget(row);
    }
}

void RootView::refreshRecent() {
    const QList<EndedPrompt> prompts = m_model ? m_model->recentPrompts() : QList<EndedPrompt>{};
    // The toggle is hidden while there are no recent prompts; it shows a down or right triangle
    // for open or closed, and the count in parentheses.
    m_recentToggle->setVisible(!prompts.isEmpty());
    m_recentToggle->setText(
        (m_recentOpen ? QStringLiteral("\u25be Recent (%1)") : QStringLiteral("\u25b8 Recent (%1)"))
            .arg(prompts.size()));
    m_recent->setVisible(m_recentOpen && !prompts.isEmpty());
    // Rows are cleared on every call but rebuilt only while open, so a closed list holds no row
    // widgets.
    while (QLayoutItem* item = m_recentList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_recentOpen)
        return;
    for (const EndedPrompt& prompt : prompts) {
        auto* row = new QWidget(m_recent);
        row->setObjectName(QStringLiteral("recentRow"));
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(1);
        // What agents send is shown as text, its hidden characters escaped.
        VisibleText visible;
        auto* heading = makeThemeLabel(visible(recentHeading(prompt), VisibleText::Lines::escape),
                                       Theme::TextStyle::caption, Theme::primaryText(), row, QFont::DemiBold);
        heading->setObjectName(QStringLiteral("recentHeading"));
        heading->setWordWrap(true);
        layout->addWidget(heading);
        auto* outcome = makeThemeLabel(visible(recentOutcome(prompt), VisibleText::Lines::escape),
                                       Theme::TextStyle::caption, Theme::secondaryText(), row);
        outcome->setObjectName(QStringLiteral("recentOutcome"));
        outcome->setWordWrap(true);
        layout->addWidget(outcome);
        m_recentList->addWidget(row);
    }
}

void RootView::refreshPending() {
    const qsizetype count = m_model ? m_model->pendingRequests().size() : 0;
    // Only the hint depends on pending requests here; the cards themselves live beside the mascot.
    m_hintText->setText(hintText(count));
    m_hint->setVisible(count > 0);
}

void RootView::refreshStatus() {
    // Without a model, the status texts keep whatever they last held, which is empty at first.
    if (!m_model)
        return;
    m_bridge->setText(m_model->bridgeStatus());
    for (const HookRow& row : m_hookRows) {
        row.status->setText(hookStatusText(row.agent));
        row.button->setText(hookButtonText(row.agent));
    }
    // The AgentKind::codex line starts with that agent's display name and shows the model's codex
    // status text in full, which is why it wraps across the width.
    m_codexStatus->setText(displayName(AgentKind::codex) + QStringLiteral(": ") + m_model->codexStatus());
}

void RootView::toggleHooks(AgentKind agent) {
    if (!m_model)
        return;
    // The choice follows the model's current status; the row's texts change only when the model
    // emits hookStatusChanged.
    if (m_model->hookStatus(agent) == HookInstallStatus::installed)
        m_model->uninstallHooks(agent);
    else
        m_model->installHooks(agent);
}

void RootView::toggleAutostart(bool enabled) {
    // The error line is shown only on failure; on success it is hidden, though it keeps the last
    // failure's text.
    const Result<void> result = m_autostart->setEnabled(enabled);
    m_autostartError->setVisible(!result.ok());
    if (!result.ok())
        m_autostartError->setText(result.error().description);
    // The switch is set back to what the entry now reports, so a failed change snaps it back. The
    // blocker keeps this setChecked from emitting toggled and calling here again.
    const QSignalBlocker blocker(m_openAtLogin);
    m_openAtLogin->setChecked(m_autostart->isEnabled());
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // std::exchange reads and clears each flag in one step, so each deferred refresh runs at most
    // once per show.
    if (std::exchange(m_sessionsStale, false))
        refreshSessions();
    if (std::exchange(m_pendingStale, false))
        refreshPending();
    if (std::exchange(m_recentStale, false))
        refreshRecent();
    // The entry may have changed through the other window that shows this menu.
    if (m_openAtLogin) {
        // Blocked for the same reason as in toggleAutostart: matching the switch to the entry must
        // not set the entry again.
        const QSignalBlocker blocker(m_openAtLogin);
        m_openAtLogin->setChecked(m_autostart->isEnabled());
    }
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The themed material is painted over the whole rectangle; the translucent background
    // attribute leaves anything outside the painted shape see-through.
    Theme::paintMaterial(painter, rect(), 12, Theme::Material::regular);
}

} // namespace quorrel
