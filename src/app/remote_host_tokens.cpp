// SPDX-License-Identifier: MIT
#include "app/remote_host_tokens.h"

#include "bridge/installation_token_store.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <unistd.h>

namespace quorrel {

RemoteHostTokens::RemoteHostTokens(QString supportFolder)
    : m_folder(std::move(supportFolder) + QStringLiteral("/remote-tokens")) {}

QString RemoteHostTokens::pathFor(const QString& host) const {
    // Letters, digits and "-_@" stay as they are, while "." and "~" are forced into escapes:
    // "my.box" becomes "my%2Ebox", then "my%2Ebox.token".
    const QByteArray name = QUrl::toPercentEncoding(host, "-_@", ".~");
    return m_folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".token");
}

Result<QString> RemoteHostTokens::create(const QString& host) const {
    // This goes through loadOrCreate, so calling it again for the same host returns the same
    // token.
    return InstallationTokenStore(pathFor(host)).loadOrCreate();
}

Result<QString> RemoteHostTokens::load(const QString& host) const {
    const QString path = pathFor(host);
    // Checking first turns a missing file into ENOENT with a message naming the host and path.
    if (!QFileInfo::exists(path))
        return Error{ENOENT, QStringLiteral("%1 has no token (%2 is missing)").arg(host, path)};
    return InstallationTokenStore(path).load();
}

bool RemoteHostTokens::exists(const QString& host) const {
    return QFileInfo::exists(pathFor(host));
}

Result<void> RemoteHostTokens::revoke(const QString& host) const {
    const QString path = pathFor(host);
    // ENOENT counts as success, so revoking twice or revoking an unknown host is no error.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return Error::fromErrno(errno, QStringLiteral("cannot remove the token of %1 (%2)").arg(host, path));
    return {};
}

} // namespace quorrel
