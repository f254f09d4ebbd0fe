// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

namespace quorrel {

class DirectoryChangeWatch;

// Keeps a running bridge on the token its hooks read. The token file may be made anew while Quorrel runs
// (deleted, then `quorrel hooks install` creates another): the hook sender reads the file on every event, so
// a bridge that kept the old token would refuse every hook. The file's folder is watched through inotify
// (nothing runs while it does not change); a valid token that differs from the current one is announced.
// A missing or invalid file changes nothing: the bridge keeps the token it has. Lives on the services thread.
class BridgeTokenFollower : public QObject {
    Q_OBJECT
public:
    BridgeTokenFollower(QString tokenPath, QString currentToken, QObject* parent = nullptr);

    // Starts watching; false (with one log line) when the folder cannot be watched.
    bool start();

    const QString& token() const { return m_token; }

Q_SIGNALS:
    void tokenChanged(const QString& token);

private:
    void reread();

    QString m_path;
    QString m_token;
    QString m_lastProblem;
    DirectoryChangeWatch* m_watch = nullptr;
};

} // namespace quorrel
