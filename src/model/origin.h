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

} // namespace quorrel
