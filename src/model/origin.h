// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace quorrel {

// Where a session or a request comes from: this machine, or a remote host the user reaches over SSH, named
// as the user would name it after `ssh` (an alias from ~/.ssh/config, say).
struct Origin {
    QString host; // empty: this machine

    static Origin thisMachine() { return {}; }
    static Origin remoteHost(QString name) { return Origin{std::move(name)}; }
    bool isThisMachine() const { return host.isEmpty(); }

    friend bool operator==(const Origin&, const Origin&) = default;
};

// An id that an agent makes unique on its own machine only (a JSON-RPC request id starts again at 0 on every
// daemon), made unique among every origin: as it is for this machine, "<id>@<host>" for a remote host.
inline QString idAmongOrigins(const QString& id, const Origin& origin) {
    return origin.isThisMachine() ? id : id + QLatin1Char('@') + origin.host;
}

} // namespace quorrel
