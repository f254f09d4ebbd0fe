// SPDX-License-Identifier: MIT
#include "mascot/media_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

namespace quorrel {
namespace {

// Qt's run-time library paths plus its built-in plugins path, with duplicates dropped so that a
// folder listed in both is scanned only once.
QStringList pluginFolders() {
    QStringList folders = QCoreApplication::libraryPaths();
    folders.append(QLibraryInfo::path(QLibraryInfo::PluginsPath));
    folders.removeDuplicates();
    return folders;
}

// Looks for libgstplayback.so in each folder named by the GStreamer plugin path variables
// (colon-separated, with empty parts skipped) and then in common system folders, returning true at
// the first match.
bool gstreamerPlaybinInstalled() {
    QStringList folders;
    for (const char* variable :
         {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            folders += value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
    // The fixed folders are appended after the environment ones, so they are still checked when
    // the variables are set.
    folders +=
        {QStringLiteral("/usr/lib/x86_64-linux-gnu/gstreamer-1.0"),
         QStringLiteral("/usr/lib/aarch64-linux-gnu/gstreamer-1.0"), QStringLiteral("/usr/lib/gstreamer-1.0"),
         QStringLiteral("/usr/lib64/gstreamer-1.0"), QStringLiteral("/usr/local/lib/gstreamer-1.0")};
    for (const QString& folder : folders) {
        if (QFileInfo::exists(folder + QStringLiteral("/libgstplayback.so")))
            return true;
    }
    return false;
}

} // namespace

bool MediaBackend::isAvailable() {
    // The lambda runs once and its result is kept in a function-local static, so later changes to
    // plugin files or to QT_MEDIA_BACKEND are not noticed.
    static const bool available = [] {
        const QString wanted = qEnvironmentVariable("QT_MEDIA_BACKEND");
        for (const QString& folder : pluginFolders()) {
            const QDir dir(folder + QStringLiteral("/multimedia"));
            QStringList plugins = dir.entryList({QStringLiteral("lib*mediaplugin.so")}, QDir::Files);
            // With QT_MEDIA_BACKEND set to x, only file names containing libxmediaplugin.so stay
            // in the list; the match is a case-sensitive substring test.
            if (!wanted.isEmpty())
                plugins = plugins.filter(QStringLiteral("lib%1mediaplugin.so").arg(wanted));
            for (const QString& plugin : plugins) {
                // Any plugin other than GStreamer's is enough on its own. A GStreamer plugin
                // counts only when playbin's plugin is found too; otherwise the next plugin or
                // folder is tried.
                if (!plugin.contains(QStringLiteral("gstreamer")) || gstreamerPlaybinInstalled())
                    return true;
            }
        }
        return false;
    }();
    return available;
}

} // namespace quorrel
