// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorrel {

class DirectoryChangeWatch;

// The remote hosts the user added, kept in Quorrel's folder as remote-hosts.json ({"hosts": [{"name":
// ...}]}), in the order they were added. Every name in it passed checkHostName: a file that holds anything
// else (edited by hand) is refused as a whole, so that no such name ever reaches ssh. Changes are written
// atomically and only over the file they were made to: when another process (a `quorrel remote add` beside a
// running Quorrel) wrote it in between, the change is made again on what it wrote.
class RemoteHostsFile {
public:
    explicit RemoteHostsFile(QString path);

    static QString pathIn(const QString& supportFolder);
    const QString& path() const { return m_path; }

    // The hosts; none while the file does not exist.
    Result<QStringList> list() const;
    // Adds `name`: refused when it is not a host name ssh may be given, or already there.
    Result<void> add(const QString& name);
    // Removes `name`: refused when it is not there.
    Result<void> remove(const QString& name);

private:
    struct Read {
        QByteArray bytes;
        QStringList hosts;
    };
    Result<Read> read() const;
    Result<void> change(const std::function<Result<QStringList>(QStringList)>& edit);

    QString m_path;
};

// Tells a running Quorrel when the hosts file changed (written by `quorrel remote add` or `remove`, or by the
// desktop menu of the same Quorrel): `hostsChanged` carries the new list, and is sent only when the list
// differs from the last one. A file that cannot be read keeps the last list and reports `unreadable`.
class RemoteHostsWatch : public QObject {
    Q_OBJECT
public:
    explicit RemoteHostsWatch(QString path, QObject* parent = nullptr);
    ~RemoteHostsWatch() override;

    // Reads the list and starts watching the file's folder (created when missing).
    Result<void> start();
    const QStringList& hosts() const { return m_hosts; }

Q_SIGNALS:
    void hostsChanged(const QStringList& hosts);
    void unreadable(const QString& reason);

private:
    void reread();

    RemoteHostsFile m_file;
    std::unique_ptr<DirectoryChangeWatch> m_watch;
    QStringList m_hosts;
};

} // namespace quorrel
