// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <string>

namespace quorrel {

// Whether a request's bearer token is the expected one: equal length and bytes, compared in time that does
// not depend on where the first difference is. An empty expected token (never configured) matches nothing.
bool bearerTokenMatches(const std::string& given, const QByteArray& expected);

} // namespace quorrel
