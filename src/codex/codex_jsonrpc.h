// SPDX-License-Identifier: MIT
#pragma once

#include "base/error.h"
#include "codex/json_value.h"
#include "codex/jsonrpc_id.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace quorrel {

// One JSON-RPC message exchanged with the Codex app-server.
//
// The app-server never writes "jsonrpc" in what it sends, so a message without it is accepted and reads as
// "2.0"; a "jsonrpc" that is present must still be the text "2.0". What we send always carries
// "jsonrpc":"2.0".
struct CodexJSONRPC {
    QString jsonrpc = QStringLiteral("2.0");
    std::optional<JSONRPCID> id;
    std::optional<QString> method;
    std::optional<JSONValue> params;
    std::optional<JSONValue> result;
    std::optional<JSONValue> error;

    // A request from the peer (expects a response): id and method.
    bool isRequest() const { return id.has_value() && method.has_value(); }
    // A notification: method without id.
    bool isNotification() const { return method.has_value() && !id.has_value(); }
    // A response: id without method.
    bool isResponse() const { return id.has_value() && !method.has_value(); }

    // `params` when it is an object, otherwise the empty object: members are then read with textMember() etc.
    const JSONValue& paramsObject() const;

    // A JSON object with "jsonrpc" and each present field; absent fields are left out, never written as null.
    JSONValue toJson() const;
    // Compact JSON text of toJson(), as sent over the WebSocket.
    QByteArray encode() const;

    // Structural decoding of one JSON value: an object whose "jsonrpc", when present, is text; whose "id",
    // when present, is an id (see JSONRPCID::fromJson); whose "method", when present, is text. A member that
    // is JSON null counts as absent; unknown members are ignored. Nothing when any of this fails. No
    // validation.
    static std::optional<CodexJSONRPC> fromJson(const JSONValue& value);

    // "jsonrpc" is "2.0" and at least one of method and id is present.
    bool isValid() const;

    // What every received frame goes through: parse the bytes, decode them and validate the message. A frame
    // failing any step is rejected with Error::invalidData; the description says which step failed.
    static Result<CodexJSONRPC> decode(const QByteArray& bytes);

    friend bool operator==(const CodexJSONRPC&, const CodexJSONRPC&) = default;
};

} // namespace quorrel
