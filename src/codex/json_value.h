// SPDX-License-Identifier: MIT
#pragma once

#include "base/json_members.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorrel {

// The generic JSON tree that JSON-RPC parameters, results and errors are kept in.
//
// It is nlohmann::json rather than a tree of our own: it has the same six kinds (string, number, boolean,
// object, array, null) and the same structural equality (objects compare by key set and values, arrays
// element by element, and an integer equals a floating-point number of the same value), but it keeps integers
// exact. A request id of 2^53 + 1 or a 64-bit counter therefore survives a round trip, which a double would
// not. Object key order is not significant (nlohmann::json keeps objects sorted by key). Booleans are their
// own kind, so `true` never reads as the number 1.
//
// Values only ever come from parseJSONValue() or from our own code, so every string in a tree is valid UTF-8;
// encodeJSONValue() still replaces invalid sequences instead of throwing, so encoding can never fail.
using JSONValue = nlohmann::json;

// Strict parse of one complete JSON text (no comments, no trailing content). Nothing on any syntax error.
std::optional<JSONValue> parseJSONValue(const QByteArray& bytes);

// Compact JSON text, as sent to peers.
QByteArray encodeJSONValue(const JSONValue& value);

// Reading members of a received object: a member counts only when it exists and has the expected kind; a
// member of any other kind (null included) is treated exactly like a missing one. `object` that is not an
// object has no members.
using json_members::arrayMember;
using json_members::boolMember;
using json_members::objectMember;
using json_members::textMember;

// The shared empty object, for absent or non-object parameters.
const JSONValue& emptyJSONObject();

} // namespace quorrel
