// SPDX-License-Identifier: MIT
#pragma once

// Frames exchanged with a real Codex app-server, one JSON object per line: "dir" is "send" (what the client
// wrote) or "recv" (exactly what the server wrote), the frame itself under "frame" or "data". Lines of other
// directions (process output, connection notes) are skipped.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <nlohmann/json.hpp>

#ifndef CODEX_FIXTURES_DIR
#error "CODEX_FIXTURES_DIR must name the folder of captured frames"
#endif

// QCOMPARE cannot take nlohmann::json (its conversion operator makes every overload viable); this compares
// and shows both values when they differ.
#define QCOMPARE_JSON(actual, expected)                                                                      \
    do {                                                                                                     \
        const nlohmann::json actualJSON_ = (actual);                                                         \
        const nlohmann::json expectedJSON_ = (expected);                                                     \
        QVERIFY2(actualJSON_ == expectedJSON_,                                                               \
                 qPrintable(QStringLiteral("actual %1\n   expected %2")                                      \
                                .arg(QString::fromStdString(actualJSON_.dump()),                             \
                                     QString::fromStdString(expectedJSON_.dump()))));                        \
    } while (false)

namespace quorrel::testing {

struct CapturedFrame {
    QString file;
    int line = 0;
    bool fromServer = false;
    nlohmann::json frame;
    QByteArray bytes; // the frame as compact JSON text

    QString where() const { return file + QLatin1Char(':') + QString::number(line); }
};

inline QString codexFixturePath(const QString& name) {
    return QStringLiteral(CODEX_FIXTURES_DIR) + QLatin1Char('/') + name;
}

inline QStringList capturedFrameFiles() {
    return QDir(QStringLiteral(CODEX_FIXTURES_DIR))
        .entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Name);
}

inline QList<CapturedFrame> capturedFrames(const QString& name) {
    QList<CapturedFrame> frames;
    QFile file(codexFixturePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    int lineNumber = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++lineNumber;
        if (line.isEmpty())
            continue;
        const nlohmann::json entry = nlohmann::json::parse(line.cbegin(), line.cend(), nullptr, false);
        if (!entry.is_object() || !entry.contains("dir"))
            continue;
        const std::string dir = entry["dir"].is_string() ? entry["dir"].get<std::string>() : std::string();
        if (dir != "send" && dir != "recv")
            continue;
        CapturedFrame frame;
        frame.file = name;
        frame.line = lineNumber;
        frame.fromServer = dir == "recv";
        frame.frame = entry.contains("frame") ? entry["frame"] : entry["data"];
        frame.bytes = QByteArray::fromStdString(frame.frame.dump());
        frames.append(frame);
    }
    return frames;
}

inline QList<CapturedFrame> allCapturedFrames() {
    QList<CapturedFrame> frames;
    for (const QString& name : capturedFrameFiles())
        frames.append(capturedFrames(name));
    return frames;
}

// The first frame from the server with this method, in file order.
inline nlohmann::json firstServerFrame(const QString& name, const std::string& method) {
    for (const CapturedFrame& frame : capturedFrames(name)) {
        if (frame.fromServer && frame.frame.value("method", std::string()) == method)
            return frame.frame;
    }
    return nlohmann::json();
}

} // namespace quorrel::testing
