// SPDX-License-Identifier: MIT
#include "app/remote_host_status.h"

#include "base/atomic_file.h"

#include <QCoreApplication>
#include <QFile>
#include <array>
#include <cerrno>
#include <csignal>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

namespace {

// Both directions look states up in this one table, so a state without an entry here gets empty
// text from toText, and read() drops any host written in that state.
constexpr std::array<std::pair<RemoteLinkState, const char*>, 4> stateNames{{
    {RemoteLinkState::preparing, "preparing"},
    {RemoteLinkState::connecting, "connecting"},
    {RemoteLinkState::up, "up"},
    {RemoteLinkState::down, "down"},
}};

// The status file is small; anything much larger is not ours.
constexpr qint64 maximumStatusBytes = 1 << 20;

} // namespace

QString toText(RemoteLinkState state) {
    for (const auto& [value, name] : stateNames) {
        if (value == state)
            return QLatin1String(name);
    }
    // A state missing from the table comes out as an empty string, which remoteLinkStateFromText
    // rejects when the file is read back.
    return {};
}

std::optional<RemoteLinkState> remoteLinkStateFromText(const QString& text) {
    for (const auto& [value, name] : stateNames) {
        // The match is exact and case-sensitive, so "Up" or " up" gives nullopt.
        if (text == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

QString RemoteStatusFile::pathIn(const QString& runtimeFolder) {
    return runtimeFolder + QStringLiteral("/remote-hosts.status");
}

Result<void> RemoteStatusFile::write(const QList<RemoteHostStatus>& hosts) const {
    nlohmann::json list = nlohmann::json::array();
    for (const RemoteHostStatus& host : hosts)
        list.push_back({{"name", host.name.toStdString()},
                        {"state", toText(host.state).toStdString()},
                        {"line", host.line.toStdString()}});
    // The pid is this process's own, which read() later probes with kill(pid, 0) to tell a live
    // writer from a leftover file.
    const nlohmann::json root{{"pid", qint64(::getpid())}, {"hosts", std::move(list)}};
    const QByteArray bytes =
        QByteArray::fromStdString(root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n');
    return replaceFileAtomically(m_path, bytes, [](int descriptor) -> Result<void> {
        // The callback gets a descriptor from replaceFileAtomically and sets mode 0600 on it; an
        // fchmod failure is returned as an Error built from errno.
        if (::fchmod(descriptor, 0600) != 0)
            return Error::fromErrno(errno, QStringLiteral("cannot make the status file private"));
        return {};
    });
}

void RemoteStatusFile::remove() const {
    // Failure, including a file that is already gone, is ignored.
    QFile::remove(m_path);
}

std::optional<QList<RemoteHostStatus>> RemoteStatusFile::read() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 1 << 20 = 1048576 bytes are read; a longer file is cut there, so its JSON fails to
    // parse and read() returns nullopt.
    const QByteArray bytes = file.read(maximumStatusBytes);
    const nlohmann::json root =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!root.is_object() || !root.contains("pid") || !root["pid"].is_number_integer() ||
        !root.contains("hosts") || !root["hosts"].is_array())
        return std::nullopt;
    // A Quorrel that was killed leaves its file: only a writer that still runs (and is this user's, as
    // the file is) counts.
    const qint64 pid = root["pid"].get<qint64>();
    // Signal 0 sends nothing and only checks the target: a gone process or another user's makes
    // kill fail. A pid of 0 or below is excluded because kill would then address process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return std::nullopt;
    QList<RemoteHostStatus> hosts;
    for (const nlohmann::json& entry : root["hosts"]) {
        // A malformed entry is skipped on its own; the rest of the list still counts.
        if (!entry.is_object())
            continue;
        // A key that is missing or not a string gives an empty QString.
        const auto text = [&entry](const char* key) {
            const auto it = entry.find(key);
            return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                        : QString();
        };
        const std::optional<RemoteLinkState> state = remoteLinkStateFromText(text("state"));
        // An entry without a name or with an unknown state is dropped; an empty line is kept.
        if (text("name").isEmpty() || !state)
            continue;
        hosts.append(RemoteHostStatus{text("name"), *state, text("line")});
    }
    // An empty "hosts" array gives an empty list, which differs from nullopt (no running writer).
    return hosts;
}

} // namespace quorrel
