// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QString>

namespace quorrel {

// The bearer token of each remote host: random, one per host, made when the host is added and removed with
// it, so that one host's hooks can reach only that host's socket here and a removed host reaches nothing.
// Kept like the installation token (InstallationTokenStore: 32 random bytes, a 0600 file, checked when read)
// in <support folder>/remote-tokens/ (0700), one file per host. Tokens are never logged or shown.
class RemoteHostTokens {
public:
    explicit RemoteHostTokens(QString supportFolder);

    // The host's token file. The file name is the host name with every character but letters, digits and
    // "-_@" percent-encoded ("." too, so that no name reads as "." or ".."), so that no name leaves the
    // folder or collides with another.
    QString pathFor(const QString& host) const;

    // Creates the host's token, or returns the one it has.
    Result<QString> create(const QString& host) const;
    // The host's token; an error when it has none.
    Result<QString> load(const QString& host) const;
    bool exists(const QString& host) const;
    // Removes the host's token file; none there is no error.
    Result<void> revoke(const QString& host) const;

private:
    QString m_folder;
};

} // namespace quorrel
