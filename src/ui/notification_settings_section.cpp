// SPDX-License-Identifier: MIT
#include "ui/notification_settings_section.h"

#include "app/app_model.h"
#include "look/theme.h"
#include "ui/theme_label.h"
#include "ui/toggle_switch.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quorrel {
namespace {

// This is the key into m_toggles, with both enums as ints, so the map is ordered by agent and then
// by kind.
QPair<int, int> slot(AgentKind agent, NotificationKind kind) {
    return {int(agent), int(kind)};
}

} // namespace

// The settings are laid out as a title, a grid of switches with kinds down the side and agents
// across the top, and a row for the grace time.
NotificationSettingsSection::NotificationSettingsSection(AppModel* model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(makeThemeLabel(QStringLiteral("Notifications"), Theme::TextStyle::headline,
                                     Theme::primaryText(), this, QFont::Bold));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    // Column 0 holds the kind names, so the agent headers in row 0 start at column 1; with two
    // agents they sit in columns 1 and 2.
    int column = 1;
    for (const AgentKind agent : allAgentKinds)
        grid->addWidget(
            makeThemeLabel(displayName(agent), Theme::TextStyle::caption, Theme::secondaryText(), this), 0,
            column++, Qt::AlignHCenter);
    int row = 1;
    // Each kind gets its own row starting at row 1. Its switches fill the agent columns in the
    // same order as the headers, because both loops walk allAgentKinds.
    for (const NotificationKind kind : allNotificationKinds) {
        grid->addWidget(
            makeThemeLabel(displayName(kind), Theme::TextStyle::callout, Theme::primaryText(), this), row, 0);
        column = 1;
        for (const AgentKind agent : allAgentKinds) {
            auto* toggle = new ToggleSwitch(this);
            // The object name "notify:<agent>:<kind>" is built with toText and differs for each
            // pair.
            toggle->setObjectName(QStringLiteral("notify:") + toText(agent) + QLatin1Char(':') +
                                  toText(kind));
            toggle->setAccessibleName(displayName(kind) + QStringLiteral(" (") + displayName(agent) +
                                      QLatin1Char(')'));
            // Each switch reads the model's current settings, changes only its own pair and writes
            // the whole set back. A change made elsewhere in the meantime is kept, since the
            // widget holds no copy of its own.
            connect(toggle, &ToggleSwitch::toggled, this, [this, agent, kind](bool on) {
                if (!m_model)
                    return;
                NotificationSettings settings = m_model->notificationSettings();
                settings.setOn(agent, kind, on);
                m_model->setNotificationSettings(settings);
            });
            m_toggles.insert(slot(agent, kind), toggle);
            grid->addWidget(toggle, row, column++, Qt::AlignHCenter);
        }
        ++row;
    }
    // Column 0 takes the spare width, so the kind names grow while the switch columns stay narrow.
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);

    auto* grace = new QHBoxLayout;
    grace->addWidget(makeThemeLabel(QStringLiteral("While its terminal is in front, wait"),
                                    Theme::TextStyle::callout, Theme::primaryText(), this),
                     1);
    m_grace = new QSpinBox(this);
    m_grace->setObjectName(QStringLiteral("focusGrace"));
    m_grace->setAccessibleName(QStringLiteral("Seconds to wait while the terminal is in front"));
    // The box accepts 0 to 600 seconds. A larger value coming from the model is clamped by
    // QSpinBox when shown, but that clamped value is not written back, because refresh blocks the
    // signal.
    m_grace->setRange(0, 600);
    m_grace->setSuffix(QStringLiteral(" s"));
    // valueChanged fires on every change, including each arrow step and typed digit, and each one
    // is written to the model at once.
    connect(m_grace, &QSpinBox::valueChanged, this, [this](int seconds) {
        if (!m_model)
            return;
        NotificationSettings settings = m_model->notificationSettings();
        settings.focusGrace = std::chrono::seconds(seconds);
        m_model->setNotificationSettings(settings);
    });
    grace->addWidget(m_grace);
    layout->addLayout(grace);

    // Without a model the switches keep their initial state, because refresh returns early.
    if (m_model)
        connect(m_model, &AppModel::notificationSettingsChanged, this, &NotificationSettingsSection::refresh);
    refresh();
}

ToggleSwitch* NotificationSettingsSection::toggle(AgentKind agent, NotificationKind kind) const {
    return m_toggles.value(slot(agent, kind));
}

// The QSignalBlocker keeps setChecked and setValue from emitting, so showing the model's values
// does not write them straight back and set off notificationSettingsChanged again.
void NotificationSettingsSection::refresh() {
    if (!m_model)
        return;
    const NotificationSettings& settings = m_model->notificationSettings();
    for (auto it = m_toggles.cbegin(); it != m_toggles.cend(); ++it) {
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(settings.isOn(AgentKind(it.key().first), NotificationKind(it.key().second)));
    }
    const QSignalBlocker quiet(m_grace);
    // The grace time is truncated to whole seconds; for example 1500 ms shows as 1.
    m_grace->setValue(int(std::chrono::duration_cast<std::chrono::seconds>(settings.focusGrace).count()));
}

} // namespace quorrel
