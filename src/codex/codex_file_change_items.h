// SPDX-License-Identifier: MIT
#pragma once

#include "codex/codex_jsonrpc.h"

#include <QList>
#include <QString>
#include <optional>

namespace quorrel {

// One file of a Codex fileChange item, as the app-server describes it.
struct CodexFileChange {
    QString path;
    QString kind;     // "add", "delete" or "update", or a newer kind as sent; empty when none was given
    QString movePath; // where an update moves the file; empty when it stays
    QString diff;     // an update's unified diff hunks; all of an added or deleted file's text

    friend bool operator==(const CodexFileChange&, const CodexFileChange&) = default;
};

// The fileChange items of the followed threads, remembered from their item/started and item/completed
// notifications: a file-change approval names only its item, and the files and diffs it would allow are in
// the item. Bounded: a turn's items are forgotten at its turn/completed, and past `capacity` items the oldest
// goes first. Not thread-safe; used on the thread that reads the app-server's frames.
class CodexFileChangeItems {
public:
    static constexpr qsizetype defaultCapacity = 32;

    explicit CodexFileChangeItems(qsizetype capacity = defaultCapacity);

    // Takes in any frame from the app-server. Only an item/started or item/completed of a fileChange item and
    // a turn/completed change what is remembered; a later frame of an item replaces what an earlier one said.
    void observe(const CodexJSONRPC& frame);

    // The changes of that item in the order sent, or nothing when it is not remembered.
    std::optional<QList<CodexFileChange>> changes(const QString& threadID, const QString& itemID) const;

    qsizetype size() const { return m_items.size(); }
    qsizetype capacity() const { return m_capacity; }

private:
    struct Item {
        QString threadID;
        QString turnID;
        QString itemID;
        QList<CodexFileChange> changes;
    };

    void remember(const JSONValue& params);
    void forgetTurn(const JSONValue& params);

    qsizetype m_capacity;
    QList<Item> m_items; // oldest first
};

} // namespace quorrel
