// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorrel {

// Where the link to a remote host is: its private folder there being prepared (once per start), ssh starting
// the forward, the forward up, or down (with ssh's message and when it is tried again).
enum class RemoteLinkState { preparing, connecting, up, down };

QString toText(RemoteLinkState state);
std::optional<RemoteLinkState> remoteLinkStateFromText(const QString& text);

// One remote host as the menu, `quorrel remote list` and the headless output show it: its name, its link's
// state and one line that says it in words ("devbox: connected", or ssh's own message and the retry).
struct RemoteHostStatus {
    QString name;
    RemoteLinkState state = RemoteLinkState::preparing;
    QString line;

    friend bool operator==(const RemoteHostStatus&, const RemoteHostStatus&) = default;
};

// The running Quorrel keeps the state of its links in a small file beside its sockets (in the runtime
// folder), so that `quorrel remote list`, another process, can show them: {"pid": ..., "hosts": [{"name",
// "state", "line"}]}, written atomically, private to the user, removed when Quorrel stops.
class RemoteStatusFile {
public:
    explicit RemoteStatusFile(QString path) : m_path(std::move(path)) {}

    static QString pathIn(const QString& runtimeFolder);
    const QString& path() const { return m_path; }

    Result<void> write(const QList<RemoteHostStatus>& hosts) const;
    void remove() const;
    // The hosts as the running Quorrel last wrote them; none when no Quorrel that wrote the file still runs
    // (no file, or its writer has gone without removing it).
    std::optional<QList<RemoteHostStatus>> read() const;

private:
    QString m_path;
};

} // namespace quorrel
