// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "model/agent_session_state.h"

#include <QString>
#include <optional>

namespace quorrel {

enum class MascotMediaKind { staticImage, animatedGIF, video };

// The kind of media a file extension stands for (case-insensitive), or nothing when Quorrel cannot show it.
std::optional<MascotMediaKind> mascotMediaKind(const QString& extension);

// The states whose artwork the user can replace. Each slot stands for the session state of the same name.
enum class MascotSlot { idle, working, needsInput };

inline constexpr MascotSlot allMascotSlots[] = {MascotSlot::idle, MascotSlot::working,
                                                MascotSlot::needsInput};

AgentSessionState toSessionState(MascotSlot slot);

// The slot whose file stands for a session state: an ended session looks idle, an error needs the user.
MascotSlot mascotSlot(AgentSessionState state);

// The base file name of a slot: "idle", "working" or "needsInput".
QString baseName(MascotSlot slot);

// One file of the user's that replaces the built-in artwork of a slot.
struct MascotAsset {
    QString path; // absolute path of the stored copy
    MascotMediaKind kind = MascotMediaKind::staticImage;

    friend bool operator==(const MascotAsset&, const MascotAsset&) = default;
};

enum class MascotAssetError { unsupportedType, tooLarge };

// The text the user reads when a file is refused.
QString description(MascotAssetError error);

// The user's own mascot files: one folder, at most one file per slot, named after the slot with the picked
// file's extension kept as it was (idle.png, working.GIF). The folder listing is the whole state; every call
// reads it afresh. File work happens synchronously on the calling thread (the GUI thread), never on the
// services thread.
class MascotAssetStore {
public:
    // Larger files are refused (decimal bytes: 200 MB).
    static constexpr qint64 defaultSizeLimit = 200'000'000;

    explicit MascotAssetStore(QString directory = defaultDirectory(), qint64 sizeLimit = defaultSizeLimit);

    // <GenericDataLocation>/Quorrel/Mascots; not created until the first save.
    static QString defaultDirectory();

    QString directory() const { return m_directory; }
    qint64 sizeLimit() const { return m_sizeLimit; }

    // Copies `sourcePath` in as the file of the state's slot, replacing whatever the slot held. Refused files
    // (unsupported extension, larger than the size limit) leave the folder untouched.
    Result<MascotAsset> save(const QString& sourcePath, AgentSessionState state) const;

    // The stored file of the state's slot, or nothing (also when the folder cannot be listed).
    std::optional<MascotAsset> asset(AgentSessionState state) const;

    // Removes every file of the state's slot. A folder that cannot be listed holds nothing to clear.
    Result<void> clear(AgentSessionState state) const;

    static Error error(MascotAssetError error);

private:
    QString m_directory;
    qint64 m_sizeLimit;
};

} // namespace quorrel
