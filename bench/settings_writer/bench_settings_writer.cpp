// SPDX-License-Identifier: MIT
// A second process adds --rules permission rules ("Bash(rule-<n>)") to a settings.json one at a time, each a
// whole read-change-write in place as Claude Code saves the file, while this one installs and uninstalls the
// Claude Code hooks in turn as fast as it can. At the end it counts the writer's rules still in the file
// (each rule is written once and never removed by the writer, so every missing one was lost to an installer
// edit) and how the edits ended.
//
//   bench_settings_writer [--rules=N]
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "claude/claude_hook_installer.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

using namespace quorrel;
using json = nlohmann::ordered_json;

namespace {

QByteArray readWhole(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The writer: rule after rule, read, parse, add, truncate and write. A read that finds the file half written
// (by the installer it cannot be: it renames) is read again.
int runWriter(const QString& path, int rules) {
    for (int n = 1; n <= rules; ++n) {
        json root = json::parse(readWhole(path).toStdString(), nullptr, false);
        if (root.is_discarded() || !root.is_object()) {
            --n;
            continue;
        }
        root["permissions"]["allow"].push_back("Bash(rule-" + std::to_string(n) + ")");
        const std::string text = root.dump(2);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.data(), qint64(text.size())) != qint64(text.size()))
            return 1;
    }
    return 0;
}

int optionValue(const QStringList& arguments, const QString& name, int fallback) {
    for (const QString& argument : arguments) {
        if (argument.startsWith(name + QLatin1Char('=')))
            return argument.mid(name.size() + 1).toInt();
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && arguments[1] == QLatin1String("--writer"))
        return runWriter(arguments[2], arguments[3].toInt());
    const int rules = optionValue(arguments, QStringLiteral("--rules"), 2000);

    QTemporaryDir temp;
    const QString home = temp.filePath(QStringLiteral("home"));
    ClaudeHookInstaller installer =
        ClaudeHookInstaller::forFolders(home, temp.filePath(QStringLiteral("data/Quorrel")));
    installer.setBuiltSender(temp.filePath(QStringLiteral("no-sender")));
    if (!installer.install(QStringLiteral("dG9rZW4="), 7824).ok())
        return 1;

    QProcess writer;
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--writer"), installer.settingsPath(), QString::number(rules)});
    if (!writer.waitForStarted(10000))
        return 1;
    int edits = 0;
    int gaveUp = 0;
    int otherErrors = 0;
    while (writer.state() != QProcess::NotRunning) {
        const Result<void> edited =
            edits % 2 == 0 ? installer.uninstall() : installer.install(QStringLiteral("dG9rZW4="), 7824);
        ++edits;
        if (!edited) {
            ++(edited.error().code == EAGAIN ? gaveUp : otherErrors);
            if (edited.error().code != EAGAIN && otherErrors <= 3)
                std::printf("error: %s\n", qPrintable(edited.error().description));
        }
        writer.waitForFinished(0);
    }
    writer.waitForFinished(-1);

    const json root = json::parse(readWhole(installer.settingsPath()).toStdString(), nullptr, false);
    int kept = 0;
    if (!root.is_discarded() && root.contains("permissions")) {
        for (int n = 1; n <= rules; ++n) {
            const std::string rule = "Bash(rule-" + std::to_string(n) + ")";
            for (const json& present : root["permissions"]["allow"]) {
                if (present == rule) {
                    ++kept;
                    break;
                }
            }
        }
    }
    std::printf(
        "writer exit %d; rules lost: %d of %d; installer edits: %d (%d gave up: the file kept changing, "
        "%d other errors)\n",
        writer.exitCode(), rules - kept, rules, edits, gaveUp, otherErrors);
    return 0;
}
