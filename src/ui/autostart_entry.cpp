// SPDX-License-Identifier: MIT
#include "ui/autostart_entry.h"

#include "base/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorrel {

AutostartEntry::AutostartEntry(QString configHome, QString executable)
    : m_configHome(std::move(configHome)), m_executable(std::move(executable)) {}

// XDG_CONFIG_HOME counts only when it is set and absolute; a relative value such as "config" is
// ignored and the entry goes under ~/.config instead.
QString AutostartEntry::defaultConfigHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString AutostartEntry::currentExecutable() {
    // Resolves the running binary, so a QCoreApplication must already exist when a
    // default-constructed AutostartEntry is made; without one Qt gives an empty path.
    return QCoreApplication::applicationFilePath();
}

QString AutostartEntry::path() const {
    return m_configHome + QStringLiteral("/autostart/quorrel.desktop");
}

bool AutostartEntry::isEnabled() const {
    // Only the file's presence is checked, not its text: a directory at that path reads as off,
    // and an entry naming some other executable still reads as on.
    return QFileInfo(path()).isFile();
}

QString AutostartEntry::execArgument(const QString& executable) {
    // The characters that force the Exec argument into double quotes; any one of them anywhere in
    // the path quotes the whole path.
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : executable) {
        if (reserved.contains(c))
            needsQuotes = true;
    }
    QString argument = executable;
    if (needsQuotes) {
        QString quoted;
        for (const QChar c : executable) {
            // Inside double quotes these four must carry a backslash; other reserved characters,
            // such as a space, need only the quotes, so "/opt/my app/q" becomes "\"/opt/my
            // app/q\"".
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    // Field codes start with '%'; the value itself is a string in which '\' is escaped.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // This has to follow the quoting step: every backslash is doubled, including the ones added
    // above. A path /a"b becomes "/a\"b" and is then written as "/a\\"b", which reads back as
    // "/a\"b".
    argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return argument;
}

Result<QString> AutostartEntry::desktopEntry(const QString& executable) {
    // A line break would end the Exec line and begin another key, so such a path fails with
    // invalidData rather than yielding a broken entry.
    if (executable.contains(QLatin1Char('\n')) || executable.contains(QLatin1Char('\r')))
        return Error{Error::invalidData,
                     QStringLiteral("cannot start %1 at login: the path holds a line break").arg(executable)};
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quorrel\n"
                          "Comment=Coding agent companion\n"
                          "Exec=%1\n"
                          "Icon=quorrel\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(executable));
}

Result<void> AutostartEntry::setEnabled(bool enabled) {
    const QString file = path();
    // Turning the entry off never builds text or creates directories; a file that is already gone
    // counts as success, and only a failed removal is an error.
    if (!enabled) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            return Error{Error::other, QStringLiteral("cannot remove %1").arg(file)};
        return {};
    }
    // The text is built first, so a path that cannot be carried leaves the disk untouched.
    const Result<QString> text = desktopEntry(m_executable);
    if (!text)
        return text.error();
    // Creates the autostart directory and any missing parents, and succeeds when they already
    // exist.
    if (!QDir().mkpath(QFileInfo(file).path()))
        return Error{Error::other, QStringLiteral("cannot create %1").arg(QFileInfo(file).path())};
    return replaceFileAtomically(file, text.value().toUtf8());
}

} // namespace quorrel
