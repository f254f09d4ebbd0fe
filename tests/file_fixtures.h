// SPDX-License-Identifier: MIT
#pragma once

// Reading and writing the files the installer tests set up and inspect.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace quorrel::testing {

// A well-formed bridge token for installers under test.
inline const QString installerToken = QStringLiteral("c2VjcmV0LXRva2VuLW9mLXRoaXMtaW5zdGFsbGF0aW9uAA==");

// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<missing>");
    return file.readAll();
}

// Creates the folders on the way, writes `content` and sets `mode`; a failure fails the calling test.
inline void writeFile(const QString& path, const QByteArray& content, mode_t mode = 0644) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace quorrel::testing
