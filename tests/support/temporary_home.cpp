// SPDX-License-Identifier: MIT
#include "support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <utility>

namespace quorrel::testing {

TemporaryHome::TemporaryHome(QString root) : m_root(std::move(root)) {
    for (const QString& folder : {home(), dataHome(), configHome(), runtimeDir()})
        QDir().mkpath(folder);
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QProcessEnvironment TemporaryHome::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("HOME"), home());
    base.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    base.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
    // Codex's folder (and with it the socket of its daemon) inside the temporary home, never the user's.
    base.insert(QStringLiteral("CODEX_HOME"), home() + QStringLiteral("/.codex"));
    return base;
}

} // namespace quorrel::testing
