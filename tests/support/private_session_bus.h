// SPDX-License-Identifier: MIT
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace quorrel::testing {

// A dbus-daemon of the test's own, listening in a private folder, with no service files (so nothing can be
// activated in place of what a test puts on it) and a policy that lets every connection own any name. Stopped
// when destroyed.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus();

    // Starts the daemon and returns its address; an empty address and `error` set when it could not start.
    QString start(QString* error);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};

} // namespace quorrel::testing
