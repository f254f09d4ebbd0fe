// SPDX-License-Identifier: MIT
#include "look/built_in_resource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorrel {

// The compiled-in Qt resource is tried first, then the installed share folder beside the program's
// bin folder; nothing when neither exists.
std::optional<QString> resolveBuiltInResource(const QString& relativePath) {
    const QString compiled = QStringLiteral(":/") + relativePath;
    if (QFileInfo::exists(compiled))
        return compiled;
    // cleanPath folds the "..", e.g. /usr/bin/../share/quorrel/x becomes /usr/share/quorrel/x.
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/quorrel/") + relativePath);
    if (QFileInfo::exists(installed))
        return installed;
    return std::nullopt;
}

} // namespace quorrel
