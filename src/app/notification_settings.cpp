// SPDX-License-Identifier: MIT
#include "app/notification_settings.h"

#include "base/enum_text.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace quorrel {
namespace {

// The texts here name the entries in the settings file, so renaming one leaves a value saved under
// the old text unread, and load() then falls back to on for it.
constexpr EnumText<NotificationKind> kindTexts[] = {
    {NotificationKind::needsApproval, "needsApproval"},
    {NotificationKind::question, "question"},
    {NotificationKind::startedWorking, "startedWorking"},
};
static_assert(hasRowForEveryValue(kindTexts));

constexpr EnumText<NotificationKind> kindNames[] = {
    {NotificationKind::needsApproval, "Needs approval"},
    {NotificationKind::question, "Question"},
    {NotificationKind::startedWorking, "Started working"},
};
static_assert(hasRowForEveryValue(kindNames));
static_assert(std::size(allNotificationKinds) == enumValueCount<NotificationKind>());

const QString group = QStringLiteral("notifications");
const QString graceKey = QStringLiteral("focusGraceSeconds");

// An entry's name is the agent's text, '/', then the kind's text (for example toText(agent) +
// "/question"); it is read and written inside the notifications group.
QString key(AgentKind agent, NotificationKind kind) {
    return toText(agent) + QLatin1Char('/') + toText(kind);
}

} // namespace

QString toText(NotificationKind kind) {
    return textOf(kindTexts, kind);
}

QString displayName(NotificationKind kind) {
    return textOf(kindNames, kind);
}

// An empty path gives the defaults without touching the disk; each agent and kind pair missing
// from the file reads as true.
NotificationSettings NotificationSettings::load(const QString& path) {
    NotificationSettings settings;
    if (path.isEmpty())
        return settings;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(group);
    for (const AgentKind agent : allAgentKinds) {
        for (const NotificationKind kind : allNotificationKinds)
            settings.setOn(agent, kind, file.value(key(agent, kind), true).toBool());
    }
    // The grace is taken only when it parses as an int from 0 to 86400 seconds: "abc" or 90000
    // leave the default of 20 s in place.
    bool valid = false;
    const int grace = file.value(graceKey).toInt(&valid);
    if (valid && grace >= 0 && grace <= 24 * 3600)
        settings.focusGrace = std::chrono::seconds(grace);
    return settings;
}

// The file's folder is made first, and a folder that cannot be made means false before any
// writing.
bool NotificationSettings::save(const QString& path) const {
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(group);
    for (const AgentKind agent : allAgentKinds) {
        for (const NotificationKind kind : allNotificationKinds)
            file.setValue(key(agent, kind), isOn(agent, kind));
    }
    // Stored in whole seconds, truncated: a grace of 1500 ms is saved as 1 and loads back as 1 s.
    file.setValue(graceKey, qint64(std::chrono::duration_cast<std::chrono::seconds>(focusGrace).count()));
    file.endGroup();
    file.sync();
    // sync() pushes the writes to disk first, so status() also reports errors from that write.
    return file.status() == QSettings::NoError;
}

} // namespace quorrel
