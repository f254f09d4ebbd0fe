// SPDX-License-Identifier: MIT
#include "codex/codex_file_change_items.h"

#include <algorithm>

namespace quorrel {

namespace {

// Compared against the frame's method with ==; these three are the only methods that change what
// is remembered.
const QString itemStartedMethod = QStringLiteral("item/started");
const QString itemCompletedMethod = QStringLiteral("item/completed");
const QString turnCompletedMethod = QStringLiteral("turn/completed");

// A change without a path says nothing a card could show, and is left out.
std::optional<CodexFileChange> fileChange(const JSONValue& element) {
    // A change whose kind object is missing keeps kind and movePath empty, and one without a diff
    // keeps diff empty, so a change with only a path is still kept.
    const std::optional<QString> path = textMember(element, "path");
    if (!path)
        return std::nullopt;
    CodexFileChange change;
    change.path = *path;
    if (const JSONValue* kind = objectMember(element, "kind")) {
        change.kind = textMember(*kind, "type").value_or(QString());
        change.movePath = textMember(*kind, "move_path").value_or(QString());
    }
    change.diff = textMember(element, "diff").value_or(QString());
    return change;
}

} // namespace

// A capacity of zero or less is raised to 1, so remember() always has room for the newest item
// after evicting.
CodexFileChangeItems::CodexFileChangeItems(qsizetype capacity)
    : m_capacity(std::max<qsizetype>(1, capacity)) {}

// Requests and replies are ignored; only notifications reach the method comparisons.
void CodexFileChangeItems::observe(const CodexJSONRPC& frame) {
    if (!frame.isNotification())
        return;
    if (*frame.method == itemStartedMethod || *frame.method == itemCompletedMethod)
        remember(frame.paramsObject());
    else if (*frame.method == turnCompletedMethod)
        forgetTurn(frame.paramsObject());
}

void CodexFileChangeItems::remember(const JSONValue& params) {
    const JSONValue* item = objectMember(params, "item");
    const std::optional<QString> threadID = textMember(params, "threadId");
    // An item notification of another item type, or one without an item object or a threadId, is
    // ignored; a missing type also fails the comparison.
    if (!item || !threadID || textMember(*item, "type") != QStringLiteral("fileChange"))
        return;
    const std::optional<QString> itemID = textMember(*item, "id");
    const JSONValue* elements = arrayMember(*item, "changes");
    if (!itemID || !elements)
        return;

    // A missing turnId is stored as an empty string, so such an item leaves only through a
    // turn/completed whose turn id is empty, or through eviction.
    Item remembered{*threadID, textMember(params, "turnId").value_or(QString()), *itemID, {}};
    for (const JSONValue& element : *elements) {
        if (std::optional<CodexFileChange> change = fileChange(element))
            remembered.changes.append(std::move(*change));
    }
    const auto same = [&](const Item& known) {
        return known.threadID == *threadID && known.itemID == *itemID;
    };
    // A repeated item (same thread and item id) is replaced where it stands, keeping its place in
    // the eviction order and taking no extra room.
    if (const auto it = std::find_if(m_items.begin(), m_items.end(), same); it != m_items.end()) {
        *it = std::move(remembered);
        return;
    }
    // Example: with capacity 32 and 32 items held, a new item first evicts the oldest, leaving 32.
    if (m_items.size() >= m_capacity)
        m_items.removeFirst();
    m_items.append(std::move(remembered));
}

void CodexFileChangeItems::forgetTurn(const JSONValue& params) {
    const std::optional<QString> threadID = textMember(params, "threadId");
    const JSONValue* turn = objectMember(params, "turn");
    const std::optional<QString> turnID = turn ? textMember(*turn, "id") : std::nullopt;
    if (!threadID || !turnID)
        return;
    // Drops every item of the finished turn in that thread; a turn/completed without a threadId or
    // a turn.id removes nothing.
    m_items.removeIf([&](const Item& item) { return item.threadID == *threadID && item.turnID == *turnID; });
}

// A linear search over at most capacity items; an item whose changes all lacked a path gives an
// empty list, not nothing.
std::optional<QList<CodexFileChange>> CodexFileChangeItems::changes(const QString& threadID,
                                                                    const QString& itemID) const {
    for (const Item& item : m_items) {
        if (item.threadID == threadID && item.itemID == itemID)
            return item.changes;
    }
    return std::nullopt;
}

} // namespace quorrel
