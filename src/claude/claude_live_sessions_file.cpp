// SPDX-License-Identifier: MIT
#include "claude/claude_live_sessions_file.h"

#include "base/atomic_file.h"
#include "base/json_members.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace quorrel {

namespace {

using json = nlohmann::json;
using namespace json_members;

// The only format version that write produces and that read accepts. A file with any other version
// is reported as corrupt rather than partly read.
constexpr int formatVersion = 1;

// Maps stored text back to a state by comparing it with toText of every known state, so it reads
// exactly the spelling that write produces. Unknown text gives nullopt, and the caller then drops
// the entry.
std::optional<AgentSessionState> stateFromText(const QString& text) {
    for (const AgentSessionState state : allAgentSessionStates) {
        if (toText(state) == text)
            return state;
    }
    return std::nullopt;
}

// Turns one element of "sessions" into an entry, or nullopt when it cannot be used. The entry
// needs a non-empty sessionID, a state, an integer pid, an unsigned integer startTicks and an
// integer updatedAtMs. cwd, title and transcriptPath are optional and default to empty.
std::optional<ClaudeLiveSessionsFile::Entry> entryFrom(const json& value) {
    const std::optional<QString> id = textMember(value, "sessionID");
    const std::optional<QString> state = textMember(value, "state");
    const json* pid = presentMember(value, "pid");
    const json* ticks = presentMember(value, "startTicks");
    const json* updated = presentMember(value, "updatedAtMs");
    if (!id || id->isEmpty() || !state || !pid || !pid->is_number_integer() || !ticks ||
        !ticks->is_number_unsigned() || !updated || !updated->is_number_integer())
        return std::nullopt;
    const std::optional<AgentSessionState> known = stateFromText(*state);
    const qint64 pidValue = pid->get<qint64>();
    // Ended sessions and unknown states are dropped. The pid must lie between 2 and 0x7fffffff, so
    // the qint32 cast below cannot overflow. For example, pid 1 and pid 2147483648 are both
    // rejected.
    if (!known || *known == AgentSessionState::ended || pidValue <= 1 || pidValue > 0x7fffffff)
        return std::nullopt;
    ClaudeLiveSessionsFile::Entry entry;
    entry.sessionID = *id;
    entry.state = *known;
    entry.cwd = textMember(value, "cwd").value_or(QString());
    entry.title = textMember(value, "title").value_or(QString());
    entry.pid = qint32(pidValue);
    entry.startTicks = ticks->get<quint64>();
    // updatedAtMs is taken as milliseconds since the epoch in UTC, which matches what write stores
    // from toMSecsSinceEpoch.
    entry.updatedAt = QDateTime::fromMSecsSinceEpoch(updated->get<qint64>(), Qt::UTC);
    entry.transcriptPath = textMember(value, "transcriptPath").value_or(QString());
    return entry;
}

} // namespace

// A missing file gives an empty list, not an error. An existing file that cannot be opened gives
// fileReadNoPermission. An oversized file gives invalidData. A bad document or a wrong version
// gives fileReadCorruptFile.
Result<QList<ClaudeLiveSessionsFile::Entry>> ClaudeLiveSessionsFile::read() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(m_path))
            return QList<Entry>();
        return Error{Error::fileReadNoPermission, QStringLiteral("cannot read ") + m_path};
    }
    if (file.size() > maxBytes)
        return Error{Error::invalidData, QStringLiteral("larger than %1 bytes: ").arg(maxBytes) + m_path};
    // Reads at most maxBytes + 1 bytes, so a file that grows after the size check still cannot be
    // read without bound.
    const QByteArray bytes = file.read(maxBytes + 1);
    // Parses with exceptions turned off, so malformed bytes never throw. Whether the result is
    // usable is decided by the sessions and version checks below.
    const json root = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    const json* sessions = arrayMember(root, "sessions");
    const json* version = presentMember(root, "version");
    if (!sessions || !version || !version->is_number_integer() || version->get<qint64>() != formatVersion)
        return Error{Error::fileReadCorruptFile, QStringLiteral("not a list of sessions: ") + m_path};
    QList<Entry> entries;
    for (const json& value : *sessions) {
        // The limit counts kept entries, not scanned ones. Invalid elements are skipped without
        // using up any of the maxEntries slots.
        if (entries.size() == maxEntries)
            break;
        if (std::optional<Entry> entry = entryFrom(value))
            entries.append(std::move(*entry));
    }
    return entries;
}

// Writes every entry as given, with no validation, inside an object carrying formatVersion. read
// later filters out whatever it cannot use.
Result<void> ClaudeLiveSessionsFile::write(const QList<Entry>& entries) const {
    json sessions = json::array();
    for (const Entry& entry : entries) {
        sessions.push_back({{"sessionID", entry.sessionID.toStdString()},
                            {"state", toText(entry.state).toStdString()},
                            {"cwd", entry.cwd.toStdString()},
                            {"title", entry.title.toStdString()},
                            {"pid", entry.pid},
                            {"startTicks", entry.startTicks},
                            {"updatedAtMs", entry.updatedAt.toMSecsSinceEpoch()},
                            {"transcriptPath", entry.transcriptPath.toStdString()}});
    }
    const json root = {{"version", formatVersion}, {"sessions", std::move(sessions)}};
    // The parent folder is created first, because the atomic replacement needs its folder to
    // exist.
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        return Error{Error::fileWriteUnknown, QStringLiteral("cannot create ") + folder};
    // The callback receives a file descriptor and restricts it to owner read/write (0600). If
    // fchmod fails, the whole write fails with an error built from errno.
    return replaceFileAtomically(m_path, QByteArray::fromStdString(root.dump()), [this](int descriptor) {
        if (::fchmod(descriptor, 0600) != 0)
            return Result<void>(Error::fromErrno(errno, QStringLiteral("cannot make private: ") + m_path));
        return Result<void>();
    });
}

} // namespace quorrel
