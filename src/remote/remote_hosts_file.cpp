// SPDX-License-Identifier: MIT
#include "remote/remote_hosts_file.h"

#include "base/atomic_file.h"
#include "base/directory_change_watch.h"
#include "remote/ssh_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>
#include <utility>

namespace quorrel {

namespace {

using nlohmann::json;

// Far above any list a person keeps; a file this big is not ours.
constexpr qint64 maximumFileSize = 1 << 20;
// Attempts at a change while other writers keep changing the file under it.
constexpr int changeAttempts = 5;

// Builds the error for a file that opened but holds something this reader refuses; the whole file
// is then refused, not just the bad entry.
Error unreadableFile(const QString& path, const QString& why) {
    return Error{Error::fileReadCorruptFile,
                 QStringLiteral("cannot read the remote hosts in %1: %2").arg(path, why)};
}

} // namespace

RemoteHostsFile::RemoteHostsFile(QString path) : m_path(std::move(path)) {}

QString RemoteHostsFile::pathIn(const QString& supportFolder) {
    return supportFolder + QStringLiteral("/remote-hosts.json");
}

// Returns the raw bytes along with the parsed names, so that change() can later compare the file
// with exactly what its edit was based on. A missing file gives an empty list with empty bytes. An
// existing empty file fails as not a JSON object.
Result<RemoteHostsFile::Read> RemoteHostsFile::read() const {
    QFile file(m_path);
    if (!file.exists())
        return Read{};
    if (!file.open(QIODevice::ReadOnly))
        return Error{
            Error::fileReadNoPermission,
            QStringLiteral("cannot read the remote hosts in %1: %2").arg(m_path, file.errorString())};
    Read read;
    // Reading one byte past the limit separates the two cases without reading the rest: a file of
    // exactly 1048576 bytes is accepted, and one of 1048577 or more is refused.
    read.bytes = file.read(maximumFileSize + 1);
    if (read.bytes.size() > maximumFileSize)
        return unreadableFile(m_path, QStringLiteral("larger than 1 MiB"));
    // With exceptions turned off, malformed text gives a discarded value instead of throwing, and
    // the next line checks for that.
    const json document =
        json::parse(read.bytes.constData(), read.bytes.constData() + read.bytes.size(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return unreadableFile(m_path, QStringLiteral("not a JSON object"));
    const auto hosts = document.find("hosts");
    // An object without "hosts" counts as an empty list, not as an error.
    if (hosts == document.end())
        return read;
    if (!hosts->is_array())
        return unreadableFile(m_path, QStringLiteral("\"hosts\" is not a list"));
    // Every entry must be an object with a string name that passes checkHostName, and no name may
    // repeat. Other keys in an entry are ignored here, and change() writes back only the names.
    for (const json& entry : *hosts) {
        const auto name = entry.is_object() ? entry.find("name") : entry.end();
        if (!entry.is_object() || name == entry.end() || !name->is_string())
            return unreadableFile(m_path, QStringLiteral("a host without a name"));
        const QString text = QString::fromStdString(name->get<std::string>());
        if (auto checked = checkHostName(text); !checked)
            return unreadableFile(m_path, checked.error().description);
        if (read.hosts.contains(text))
            return unreadableFile(m_path, QStringLiteral("host \"%1\" is listed twice").arg(text));
        read.hosts.append(text);
    }
    return read;
}

Result<QStringList> RemoteHostsFile::list() const {
    Result<Read> read = this->read();
    if (!read)
        return read.error();
    return std::move(read).value().hosts;
}

// Reads the file, applies `edit` to the names, and writes the result only if the file still holds
// the bytes that were read. When another writer changed it in between, the whole read-edit-write
// runs again, up to 5 attempts. An error from reading, from `edit` or from writing ends it at
// once.
Result<void> RemoteHostsFile::change(const std::function<Result<QStringList>(QStringList)>& edit) {
    for (int attempt = 0; attempt < changeAttempts; ++attempt) {
        Result<Read> read = this->read();
        if (!read)
            return read.error();
        const Result<QStringList> edited = edit(read.value().hosts);
        if (!edited)
            return edited.error();
        json hosts = json::array();
        for (const QString& host : edited.value())
            hosts.push_back(json{{"name", host.toStdString()}});
        // The list is rewritten in full, in the order `edited` gives, indented by two spaces and
        // ending in a newline.
        const std::string text = json{{"hosts", hosts}}.dump(2) + '\n';
        if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
            return Error{Error::fileWriteUnknown,
                         QStringLiteral("cannot create the folder of %1").arg(m_path)};
        // Set only by the comparison below, so that a write that fails for any other reason is
        // returned as it is instead of being retried.
        bool changedMeanwhile = false;
        const QByteArray before = read.value().bytes;
        const Result<void> written =
            replaceFileAtomically(m_path, QByteArray::fromStdString(text), {}, [&]() -> Result<void> {
                QFile now(m_path);
                const QByteArray current =
                    now.open(QIODevice::ReadOnly) ? now.read(maximumFileSize + 1) : QByteArray();
                if (current != before) {
                    changedMeanwhile = true;
                    return Error{Error::other,
                                 QStringLiteral("%1 changed while it was being written").arg(m_path)};
                }
                return {};
            });
        // Only a failure caused by a concurrent change loops again; success and every other
        // failure are returned.
        if (written || !changedMeanwhile)
            return written;
    }
    return Error{Error::other, QStringLiteral("%1 kept changing while it was being written").arg(m_path)};
}

// The name is checked before the file is read, so a refused name never causes a write. The
// duplicate test runs inside the edit, so it sees the list as it is when it is written.
Result<void> RemoteHostsFile::add(const QString& name) {
    if (auto checked = checkHostName(name); !checked)
        return checked;
    return change([&](QStringList hosts) -> Result<QStringList> {
        if (hosts.contains(name))
            return Error{Error::invalidData, QStringLiteral("host \"%1\" was already added").arg(name)};
        hosts.append(name);
        return hosts;
    });
}

// The name must match an entry exactly. read() already refused repeated names, so removing the
// first match removes the only one.
Result<void> RemoteHostsFile::remove(const QString& name) {
    return change([&](QStringList hosts) -> Result<QStringList> {
        if (!hosts.removeOne(name))
            return Error{Error::invalidData, QStringLiteral("no host \"%1\" was added").arg(name)};
        return hosts;
    });
}

RemoteHostsWatch::RemoteHostsWatch(QString path, QObject* parent)
    : QObject(parent), m_file(std::move(path)) {}

RemoteHostsWatch::~RemoteHostsWatch() = default;

// The folder is watched before the first read, so a change made between the two still triggers a
// reread. Events for other names in the folder are ignored.
Result<void> RemoteHostsWatch::start() {
    const QFileInfo info(m_file.path());
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        return Error{Error::fileWriteUnknown, QStringLiteral("cannot create %1").arg(folder)};
    // Encoded because the names in change events are bytes in the file system's encoding.
    const QByteArray name = QFile::encodeName(info.fileName());
    m_watch = std::make_unique<DirectoryChangeWatch>([this, name](const QString&, const QByteArray& changed) {
        // An empty name: the kernel dropped events, anything may have changed.
        if (changed.isEmpty() || changed == name)
            reread();
    });
    if (auto added = m_watch->add(folder); !added)
        return added;
    const Result<QStringList> hosts = m_file.list();
    if (!hosts)
        return hosts.error();
    m_hosts = hosts.value();
    return {};
}

// A failed read keeps m_hosts, so the next good read is compared with the last list that could be
// read.
void RemoteHostsWatch::reread() {
    const Result<QStringList> hosts = m_file.list();
    if (!hosts) {
        Q_EMIT unreadable(hosts.error().description);
        return;
    }
    if (hosts.value() == m_hosts)
        return;
    m_hosts = hosts.value();
    Q_EMIT hostsChanged(m_hosts);
}

} // namespace quorrel
