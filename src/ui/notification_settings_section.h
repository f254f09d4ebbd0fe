// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_settings.h"

#include <QMap>
#include <QPair>
#include <QPointer>
#include <QWidget>

class QSpinBox;

namespace quorrel {

class AppModel;
class ToggleSwitch;

// The settings' "Notifications" part: a switch per kind of notification and agent, and how long a prompt of a
// session whose terminal is in front waits before it is notified all the same. Changes go to the model at
// once; the section follows the model's settings.
class NotificationSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit NotificationSettingsSection(AppModel* model, QWidget* parent = nullptr);

    ToggleSwitch* toggle(AgentKind agent, NotificationKind kind) const;
    QSpinBox* graceSeconds() const { return m_grace; }

private:
    void refresh();

    QPointer<AppModel> m_model;
    QMap<QPair<int, int>, ToggleSwitch*> m_toggles; // by (agent, kind)
    QSpinBox* m_grace = nullptr;
};

} // namespace quorrel
