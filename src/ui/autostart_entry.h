// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QString>

namespace quorrel {

// The "Open at login" switch: an XDG autostart entry, <config home>/autostart/quorrel.desktop, that starts
// this Quorrel executable when the user logs in. The config home is $XDG_CONFIG_HOME when that is an absolute
// path, else ~/.config.
class AutostartEntry {
public:
    explicit AutostartEntry(QString configHome = defaultConfigHome(),
                            QString executable = currentExecutable());

    static QString defaultConfigHome();
    static QString currentExecutable();

    QString path() const;
    bool isEnabled() const;
    // Writes the entry (atomically) or removes it. Removing an entry that is not there succeeds.
    Result<void> setEnabled(bool enabled);

    // The entry's text for an executable; an error for a path a desktop entry cannot carry (a line break).
    static Result<QString> desktopEntry(const QString& executable);
    // The executable as the Exec key's first argument, quoted where the desktop entry rules need it.
    static QString execArgument(const QString& executable);

private:
    QString m_configHome;
    QString m_executable;
};

} // namespace quorrel
