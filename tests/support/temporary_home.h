// SPDX-License-Identifier: MIT
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace quorrel::testing {

// A home of its own for a Quorrel process under test, so that it never reads or writes the real user's files:
// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR point to the folders home, data, config and run
// under `root`, which are created here (run private to the user, as the runtime folder must be).
class TemporaryHome {
public:
    explicit TemporaryHome(QString root);

    QString home() const { return m_root + QStringLiteral("/home"); }
    QString dataHome() const { return m_root + QStringLiteral("/data"); }
    QString configHome() const { return m_root + QStringLiteral("/config"); }
    QString runtimeDir() const { return m_root + QStringLiteral("/run"); }

    // `base` with the four variables replaced, for a program the test starts.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

private:
    QString m_root;
};

} // namespace quorrel::testing
