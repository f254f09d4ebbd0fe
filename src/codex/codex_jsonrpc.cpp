// SPDX-License-Identifier: MIT
#include "codex/codex_jsonrpc.h"

namespace quorrel {

namespace {

// Null counts as absent.
using json_members::nonNullMember;
using json_members::text;

// Every failure in decode comes back as Error::invalidData with this prefix plus the failing
// step's reason, e.g. "invalid JSON-RPC frame: not JSON".
Error invalidFrame(const char* reason) {
    return Error{Error::invalidData, QStringLiteral("invalid JSON-RPC frame: ") + QLatin1String(reason)};
}

} // namespace

// Absent params and params of another JSON type (an array, say) both fall back to the empty
// object, so callers can look members up without checking the type first.
const JSONValue& CodexJSONRPC::paramsObject() const {
    if (params && params->is_object())
        return *params;
    return emptyJSONObject();
}

// Because fromJson drops null members and this leaves unset ones out, a decoded message holding
// "result": null re-encodes with no "result" key at all.
JSONValue CodexJSONRPC::toJson() const {
    JSONValue object = JSONValue::object();
    object["jsonrpc"] = jsonrpc.toStdString();
    if (id)
        object["id"] = id->toJson();
    if (method)
        object["method"] = method->toStdString();
    if (params)
        object["params"] = *params;
    if (result)
        object["result"] = *result;
    if (error)
        object["error"] = *error;
    return object;
}

QByteArray CodexJSONRPC::encode() const {
    return encodeJSONValue(toJson());
}

std::optional<CodexJSONRPC> CodexJSONRPC::fromJson(const JSONValue& value) {
    if (!value.is_object())
        return std::nullopt;
    CodexJSONRPC message;
    // The app-server leaves "jsonrpc" out of everything it sends; an absent version reads as "2.0".
    if (const JSONValue* version = nonNullMember(value, "jsonrpc")) {
        if (!version->is_string())
            return std::nullopt;
        message.jsonrpc = text(*version);
    }
    // An id that is present but that JSONRPCID::fromJson refuses rejects the whole message; it is
    // not dropped.
    if (const JSONValue* id = nonNullMember(value, "id")) {
        message.id = JSONRPCID::fromJson(*id);
        if (!message.id)
            return std::nullopt;
    }
    if (const JSONValue* method = nonNullMember(value, "method")) {
        if (!method->is_string())
            return std::nullopt;
        message.method = text(*method);
    }
    // params, result and error are kept whatever JSON type they hold; only paramsObject narrows
    // params to objects.
    if (const JSONValue* params = nonNullMember(value, "params"))
        message.params = *params;
    if (const JSONValue* result = nonNullMember(value, "result"))
        message.result = *result;
    if (const JSONValue* error = nonNullMember(value, "error"))
        message.error = *error;
    return message;
}

bool CodexJSONRPC::isValid() const {
    return jsonrpc == u"2.0" && (method.has_value() || id.has_value());
}

Result<CodexJSONRPC> CodexJSONRPC::decode(const QByteArray& bytes) {
    const std::optional<JSONValue> value = parseJSONValue(bytes);
    if (!value)
        return invalidFrame("not JSON");
    std::optional<CodexJSONRPC> message = fromJson(*value);
    if (!message)
        return invalidFrame("not a JSON-RPC message");
    // Checked before isValid so that a wrong version gets its own reason: "jsonrpc":"1.0" fails
    // here, while a missing version left at its default "2.0" passes.
    if (message->jsonrpc != u"2.0")
        return invalidFrame("version is not 2.0");
    // A frame such as {"params":{}}, with neither method nor id, is refused here.
    if (!message->isValid())
        return invalidFrame("neither method nor id");
    return std::move(*message);
}

} // namespace quorrel
