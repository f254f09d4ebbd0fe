// SPDX-License-Identifier: MIT
#pragma once

#include "app/notification_sending.h"

#include <QString>

namespace quorrel {

// GNOME shows tray icons (StatusNotifierItems) only through the AppIndicator extension, which Debian packages
// but does not enable: without it Quorrel's tray icon shows nowhere and nothing says why. The first time that
// happens the user is told in a notification which package to install and that the mascot's menu has
// everything the tray's has; a file in the data folder records that it was said, so it is said once.
class TrayHostHint {
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString extensionPackage = QStringLiteral("gnome-shell-extension-appindicator");

    // `markerPath`: the file that records the hint was given.
    explicit TrayHostHint(QString markerPath = defaultMarkerPath());

    static QString defaultMarkerPath(); // <GenericDataLocation>/Quorrel/tray-hint-given

    // Whether XDG_CURRENT_DESKTOP (a colon-separated list, "ubuntu:GNOME" say) names GNOME.
    static bool isGnome(const QString& currentDesktop);
    // Whether a StatusNotifierItem watcher is on the session bus; false without a session bus (none is
    // started).
    static bool watcherRegistered();

    // Posts the hint through `sender` when no tray icon can show (`trayAvailable` is Qt's verdict, which also
    // counts an XEmbed tray) on GNOME with no watcher on the session bus, unless it was given before. Returns
    // whether it posted.
    bool postIfNeeded(const QString& currentDesktop, bool trayAvailable, NotificationSending& sender) const;

    static QString title();
    static QString body();

private:
    QString m_markerPath;
};

} // namespace quorrel
