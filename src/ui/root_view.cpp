// SPDX-License-Identifier: MIT
#include "ui/root_view.h"

#include "app/app_model.h"
#include "look/symbol_icon.h"
#include "look/theme.h"
#include "mascot/static_mascot_view.h"
#include "model/agent_kind.h"
#include "model/aggregate_state.h"
#include "ui/autostart_entry.h"
#include "ui/mascot_settings_section.h"
#include "ui/remote_hosts_section.h"
#include "ui/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>

namespace quorrel {
namespace {

QLabel* makeLabel(const QString& text, Theme::TextStyle style, const QColor& colour, QWidget* parent,
                  QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    label->setFont(Theme::font(style, weight));
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.10); border: none;"));
    return line;
}

// The menu's hook row is Claude Code's; Codex's hook is installed from the command line.
constexpr AgentKind hookRowAgent = AgentKind::claudeCode;

QLabel* makeSymbol(const QString& name, const QColor& colour, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::pixmap(name, colour, size, parent->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

} // namespace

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

    m_mascot = new StaticMascotView(nullptr, this);
    column->addWidget(m_mascot, 0, Qt::AlignHCenter);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    auto* name = makeLabel(QStringLiteral("Quorrel"), Theme::TextStyle::title, Theme::primaryText(), this,
                           QFont::Bold);
    heading->addWidget(name, 0, Qt::AlignHCenter);
    m_bridge = makeLabel(QString(), Theme::TextStyle::caption, Theme::secondaryText(), this);
    m_bridge->setObjectName(QStringLiteral("bridgeStatus"));
    m_bridge->setWordWrap(true);
    m_bridge->setAlignment(Qt::AlignHCenter);
    heading->addWidget(m_bridge);
    column->addLayout(heading);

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

    m_hint = new QWidget(content);
    m_hint->setObjectName(QStringLiteral("hint"));
    auto* hintRow = new QHBoxLayout(m_hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(5);
    hintRow->addStretch(1);
    hintRow->addWidget(makeSymbol(QStringLiteral("questionmark.circle.fill"), Theme::orange(), 13, m_hint));
    m_hintText = makeLabel(QString(), Theme::TextStyle::caption, Theme::orange(), m_hint, QFont::DemiBold);
    hintRow->addWidget(m_hintText);
    hintRow->addStretch(1);
    inner->addWidget(m_hint);

    m_sessions = new QWidget(content);
    m_sessionList = new QVBoxLayout(m_sessions);
    m_sessionList->setContentsMargins(0, 0, 0, 0);
    m_sessionList->setSpacing(8);
    inner->addWidget(m_sessions);

    inner->addWidget(makeDivider(content));

    auto* hooks = new QHBoxLayout;
    hooks->setSpacing(12);
    // The two status texts sit one above the other: the Codex line can be a long error.
    auto* statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(3);
    m_hookStatus = makeLabel(QString(), Theme::TextStyle::caption, Theme::primaryText(), content);
    m_hookStatus->setObjectName(QStringLiteral("hookStatus"));
    statusTexts->addWidget(m_hookStatus);
    m_codexStatus = makeLabel(QString(), Theme::TextStyle::caption, Theme::primaryText(), content);
    m_codexStatus->setObjectName(QStringLiteral("codexStatus"));
    m_codexStatus->setWordWrap(true);
    statusTexts->addWidget(m_codexStatus);
    hooks->addLayout(statusTexts, 1);
    m_hookButton = new QPushButton(content);
    m_hookButton->setObjectName(QStringLiteral("secondary"));
    m_hookButton->setAccessibleName(QStringLiteral("hookButton"));
    m_hookButton->setCursor(Qt::PointingHandCursor);
    connect(m_hookButton, &QPushButton::clicked, this, &RootView::toggleHooks);
    hooks->addWidget(m_hookButton);
    inner->addLayout(hooks);
    inner->addWidget(new RemoteHostsSection(model, content));

    if (m_autostart) {
        auto* login = new QHBoxLayout;
        login->addWidget(makeLabel(QStringLiteral("Open at login"), Theme::TextStyle::callout,
                                   Theme::primaryText(), content));
        login->addStretch(1);
        m_openAtLogin = new ToggleSwitch(content);
        m_openAtLogin->setObjectName(QStringLiteral("openAtLogin"));
        m_openAtLogin->setAccessibleName(QStringLiteral("Open at login"));
        m_openAtLogin->setChecked(m_autostart->isEnabled());
        connect(m_openAtLogin, &ToggleSwitch::toggled, this, &RootView::toggleAutostart);
        login->addWidget(m_openAtLogin);
        inner->addLayout(login);
        m_autostartError = makeLabel(QString(), Theme::TextStyle::caption, Theme::red(), content);
        m_autostartError->setWordWrap(true);
        m_autostartError->hide();
        inner->addWidget(m_autostartError);
    }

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
        connect(m_model, &AppModel::pendingRequestsChanged, this, [this] {
            if (isVisible())
                refreshPending();
            else
                m_pendingStale = true;
        });
        connect(m_model, &AppModel::bridgeStatusChanged, this, &RootView::refreshStatus);
        connect(m_model, &AppModel::hookStatusChanged, this, &RootView::refreshStatus);
        connect(m_model, &AppModel::codexStatusChanged, this, &RootView::refreshStatus);
    }
    refreshSessions();
    refreshPending();
    refreshStatus();
}

QString RootView::hintText(qsizetype pendingCount) {
    if (pendingCount <= 0)
        return {};
    return QString::number(pendingCount) + QStringLiteral(" question(s) waiting on the mascot");
}

QString RootView::hookStatusText() const {
    return QStringLiteral("Claude hooks: ") +
           toText(m_model ? m_model->hookStatus(hookRowAgent) : HookInstallStatus::notInstalled);
}

QString RootView::hookButtonText() const {
    if (m_model && m_model->hookStatus(hookRowAgent) == HookInstallStatus::installed)
        return QStringLiteral("Uninstall Hooks");
    return QStringLiteral("Install Claude Hooks");
}

void RootView::refreshSessions() {
    while (QLayoutItem* item = m_sessionList->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<AgentSession> sessions = m_model ? m_model->sessions() : QList<AgentSession>{};
    m_mascot->setState(aggregateState(sessions));
    if (sessions.isEmpty()) {
        auto* empty = new QWidget(m_sessions);
        empty->setObjectName(QStringLiteral("noSessions"));
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(0, 10, 0, 10);
        layout->setSpacing(8);
        layout->addWidget(makeSymbol(QStringLiteral("terminal"), Theme::secondaryText(), 30, empty), 0,
                          Qt::AlignHCenter);
        layout->addWidget(makeLabel(QStringLiteral("No agent sessions"), Theme::TextStyle::headline,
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
        auto* title = makeLabel(session.title + originSuffix(session.origin), Theme::TextStyle::body,
                                Theme::primaryText(), row, QFont::Bold);
        title->setObjectName(QStringLiteral("sessionTitle"));
        top->addWidget(title, 1);
        auto* state = makeLabel(stateText(session, QDateTime::currentDateTimeUtc()), Theme::TextStyle::body,
                                Theme::primaryText(), row);
        state->setObjectName(QStringLiteral("sessionState"));
        top->addWidget(state);
        layout->addLayout(top);
        QString detailText = toText(session.agent) + QStringLiteral(" \u2022 ") + session.cwd;
        if (session.pid)
            detailText += QStringLiteral(" \u2022 pid %1").arg(*session.pid);
        auto* detail = makeLabel(detailText, Theme::TextStyle::caption, Theme::secondaryText(), row);
        detail->setObjectName(QStringLiteral("sessionDetail"));
        detail->setWordWrap(true);
        layout->addWidget(detail);
        m_sessionList->addWidget(row);
    }
}

void RootView::refreshPending() {
    const qsizetype count = m_model ? m_model->pendingRequests().size() : 0;
    m_hintText->setText(hintText(count));
    m_hint->setVisible(count > 0);
}

void RootView::refreshStatus() {
    if (!m_model)
        return;
    m_bridge->setText(m_model->bridgeStatus());
    m_hookStatus->setText(hookStatusText());
    m_codexStatus->setText(displayName(AgentKind::codex) + QStringLiteral(": ") + m_model->codexStatus());
    m_hookButton->setText(hookButtonText());
}

void RootView::toggleHooks() {
    if (!m_model)
        return;
    if (m_model->hookStatus(hookRowAgent) == HookInstallStatus::installed)
        m_model->uninstallHooks(hookRowAgent);
    else
        m_model->installHooks(hookRowAgent);
}

void RootView::toggleAutostart(bool enabled) {
    const Result<void> result = m_autostart->setEnabled(enabled);
    m_autostartError->setVisible(!result.ok());
    if (!result.ok())
        m_autostartError->setText(result.error().description);
    const QSignalBlocker blocker(m_openAtLogin);
    m_openAtLogin->setChecked(m_autostart->isEnabled());
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (std::exchange(m_sessionsStale, false))
        refreshSessions();
    if (std::exchange(m_pendingStale, false))
        refreshPending();
    // The entry may have changed through the other window that shows this menu.
    if (m_openAtLogin) {
        const QSignalBlocker blocker(m_openAtLogin);
        m_openAtLogin->setChecked(m_autostart->isEnabled());
    }
}

void RootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Theme::paintMaterial(painter, rect(), 12, Theme::Material::regular);
}

} // namespace quorrel
