// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"

#include <QString>

#include <sys/stat.h>

namespace quorrel {

// The per-installation bearer token that every bridge request except the health check must carry. The first
// start creates 32 random bytes, Base64-encoded (44 characters), in a file only the current user can read;
// later starts read it back only after checking that the file was not replaced by a link, widened or handed
// to another user. The file appears complete or not at all (written aside, then linked into place). An
// existing file is never repaired or replaced, with one exception: an empty or cut-short file left by an
// interrupted first start of an older version is made anew. Any other bad file is reported to the caller.
class InstallationTokenStore {
public:
    static constexpr int tokenByteCount = 32;
    // Its Base64 text: 44 characters.
    static constexpr int tokenTextLength = (tokenByteCount + 2) / 3 * 4;

    explicit InstallationTokenStore(QString path);

    // Creates the token on first use, else returns the validated stored one.
    Result<QString> loadOrCreate() const;

    // The validated stored token; creates nothing (no file is an error).
    Result<QString> load() const { return loadValidated(); }

    // <generic data location>/Quorrel/bridge.token (on Linux ~/.local/share/Quorrel/bridge.token).
    static QString defaultPath();

    const QString& path() const { return m_path; }

private:
    Result<QString> loadValidated() const;
    // An empty or cut-short token file that an interrupted first start of an older version left behind.
    bool isLeftOverByInterruptedStart(const struct stat& info) const;

    QString m_path;
};

} // namespace quorrel
