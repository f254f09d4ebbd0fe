#include "mascot/default_mascot_assets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quorrel {

std::optional<QString> DefaultMascotAssets::imageURL(AgentSessionState state) const {
    return resolve(QStringLiteral("Mascots/%1.svg").arg(stillName(state)));
}

QString DefaultMascotAssets::stillName(AgentSessionState state) {
    switch (state) {
    case AgentSessionState::working:
        return QStringLiteral("MascotWorking");
    case AgentSessionState::needsInput:
    case AgentSessionState::error:
        return QStringLiteral("MascotNeedsInput");
    case AgentSessionState::idle:
    case AgentSessionState::ended:
        break;
    }
    return QStringLiteral("MascotIdle");
}

std::optional<QString> DefaultMascotAssets::resolve(const QString& relativePath) {
    const QString compiled = QStringLiteral(":/") + relativePath;
    if (QFileInfo::exists(compiled))
        return compiled;
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/quorrel/") + relativePath);
    if (QFileInfo::exists(installed))
        return installed;
    return std::nullopt;
}

} // namespace quorrel
