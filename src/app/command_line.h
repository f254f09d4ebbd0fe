// SPDX-License-Identifier: MIT
#pragma once

#include "app/demo_state.h"
#include "base/error.h"

#include <QString>
#include <QStringList>

namespace quorrel {

// What the quorrel command line asks for. Anything it does not know is refused before anything starts: a
// mistyped or unsupported command that started Quorrel anyway would run a second copy of the services
// without a word.
struct CommandLine {
    enum class Command {
        run,     // the desktop app, or headless without a display or with --headless
        hooks,   // quorrel hooks ...: its own words are checked by the hooks command
        remote,  // quorrel remote ...: its own words are checked by the remote command
        help,    // --help, -h
        version, // --version
    };

    Command command = Command::run;
    bool headless = false;
    bool json = false;
    DemoState demo = DemoState::off;
    QStringList hooksArguments;  // what follows "hooks"
    QStringList remoteArguments; // what follows "remote"

    // From the arguments after the program's path. An unknown word or option, or an option without its
    // value or with an unknown one, is an error that names it.
    static Result<CommandLine> parse(const QStringList& arguments);

    // Every command and option, for --help and after an error.
    static QString usage();

    // The exit status of a command line that was not understood.
    static constexpr int usageError = 2;
};

} // namespace quorrel
