// SPDX-License-Identifier: MIT
#pragma once

#include "base/bridge_wire.h"
#include "hooks/hook_sender_copy.h"

#include <QString>

namespace quorrel {

// Where Quorrel keeps its own files in its support folder (<GenericDataLocation>/Quorrel unless told
// otherwise): the bridge token, the Hooks folder with the scripts and the sender copy. The program, the hooks
// command and the installers all take these paths from here, so that they always meet in the same files.
struct SupportPaths {
    QString folder;

    // <GenericDataLocation>/Quorrel; empty when there is no such location.
    static QString defaultFolder();
    // In `folder`, or in the default folder when `folder` is empty.
    static SupportPaths in(const QString& folder) { return {folder.isEmpty() ? defaultFolder() : folder}; }

    QString tokenFile() const {
        return folder + QLatin1Char('/') + QLatin1String(bridge_wire::tokenFileName);
    }
    // On a remote host only: the socket its link forwards to the desktop.
    QString remoteSocket() const {
        return folder + QLatin1Char('/') + QLatin1String(bridge_wire::remoteSocketFileName);
    }
    QString hooksFolder() const { return folder + QStringLiteral("/Hooks"); }
    QString hookScript(const QString& name) const { return hooksFolder() + QLatin1Char('/') + name; }
    QString hookSenderCopy() const { return hookScript(HookSenderCopy::fileName()); }
};

} // namespace quorrel
