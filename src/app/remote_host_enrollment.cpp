// SPDX-License-Identifier: MIT
#include "app/remote_host_enrollment.h"

#include "app/remote_host_tokens.h"
#include "remote/remote_hosts_file.h"
#include "remote/ssh_command.h"

namespace quorrel {

// Order: name check, duplicate check, stale token revoked, new token created, host written. A
// failure before the write leaves the hosts file as it was.
Result<void> addRemoteHost(const QString& supportFolder, const QString& name) {
    if (const Result<void> checked = checkHostName(name); !checked)
        return checked;
    RemoteHostsFile hosts(RemoteHostsFile::pathIn(supportFolder));
    const Result<QStringList> known = hosts.list();
    if (!known)
        return known.error();
    if (known.value().contains(name))
        return Error{Error::invalidData, QStringLiteral("%1 is a remote host already").arg(name)};
    // Always a new token: one left behind by an earlier host of this name is not reused.
    const RemoteHostTokens tokens(supportFolder);
    // A revoke that fails stops everything before a token or host is written.
    if (const Result<void> revoked = tokens.revoke(name); !revoked)
        return revoked;
    if (const Result<QString> token = tokens.create(name); !token)
        return token.error();
    const Result<void> added = hosts.add(name);
    // The rollback's own failure is ignored, and the write's error is returned.
    if (!added)
        (void)tokens.revoke(name);
    return added;
}

// When the token cannot be revoked, the host has already left the file and the error is returned
// anyway.
Result<void> removeRemoteHost(const QString& supportFolder, const QString& name) {
    RemoteHostsFile hosts(RemoteHostsFile::pathIn(supportFolder));
    const Result<QStringList> known = hosts.list();
    if (!known)
        return known.error();
    if (!known.value().contains(name))
        return Error{Error::invalidData, QStringLiteral("%1 is not a remote host of Quorrel").arg(name)};
    if (const Result<void> removed = hosts.remove(name); !removed)
        return removed;
    return RemoteHostTokens(supportFolder).revoke(name);
}

} // namespace quorrel
