// SPDX-License-Identifier: MIT
#include "bridge/bridge_token_follower.h"

#include "base/directory_change_watch.h"
#include "bridge/installation_token_store.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace quorrel {

namespace {
Q_LOGGING_CATEGORY(tokenLog, "quorrel.bridge.token")
}

BridgeTokenFollower::BridgeTokenFollower(QString tokenPath, QString currentToken, QObject* parent)
    : QObject(parent), m_path(std::move(tokenPath)), m_token(std::move(currentToken)) {}

bool BridgeTokenFollower::start() {
    const QFileInfo info(m_path);
    const QString name = info.fileName();
    m_watch = new DirectoryChangeWatch(
        [this, name](const QString&, const QByteArray& entry) {
            // An empty name: the kernel dropped events, and the file may have changed.
            if (entry.isEmpty() || QFile::decodeName(entry) == name)
                reread();
        },
        this);
    if (const Result<void> added = m_watch->add(info.absolutePath()); !added) {
        qCWarning(tokenLog) << "cannot follow the token file" << m_path << ":" << added.error().description;
        return false;
    }
    return true;
}

void BridgeTokenFollower::reread() {
    const Result<QString> stored = InstallationTokenStore(m_path).load();
    if (!stored) {
        // Said once per problem: an editor may touch the file many times while it is not yet valid.
        if (stored.error().description != m_lastProblem) {
            m_lastProblem = stored.error().description;
            qCWarning(tokenLog) << "the bridge keeps its token:" << m_lastProblem;
        }
        return;
    }
    m_lastProblem.clear();
    if (stored.value() == m_token)
        return;
    m_token = stored.value();
    qCInfo(tokenLog) << "the bridge now takes the token in" << m_path;
    Q_EMIT tokenChanged(m_token);
}

} // namespace quorrel
