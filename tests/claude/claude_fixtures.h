// SPDX-License-Identifier: MIT
#pragma once

// Payloads captured from the real Claude Code 2.1 (tests/claude/fixtures), and JSON as request bytes.

#include "claude/claude_permission_request.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <nlohmann/json.hpp>

#ifndef QUORREL_CLAUDE_FIXTURES
#error "QUORREL_CLAUDE_FIXTURES must name the folder of captured payloads"
#endif

namespace quorrel::testing {

inline QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(QUORREL_CLAUDE_FIXTURES "/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read fixture %s", name);
    return file.readAll();
}

inline nlohmann::json parseJson(const QByteArray& body) {
    return nlohmann::json::parse(body.cbegin(), body.cend());
}

// A payload that must decode; a test that gets none has nothing left to check.
inline ClaudePermissionRequest decodedRequest(const nlohmann::json& root) {
    auto result = ClaudePermissionRequest::fromJson(root);
    if (!std::holds_alternative<ClaudePermissionRequest>(result))
        qFatal("decode failed with error %d", int(std::get<ClaudePermissionError>(result)));
    return std::get<ClaudePermissionRequest>(std::move(result));
}

inline QByteArray bytes(const nlohmann::json& value) {
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace quorrel::testing
