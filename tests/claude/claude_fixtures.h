// SPDX-License-Identifier: MIT
#pragma once

// Payloads captured from the real Claude Code 2.1 (tests/claude/fixtures), and JSON as request bytes.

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

inline QByteArray bytes(const nlohmann::json& value) {
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace quorrel::testing
