// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/maybe.h"
#include "hook_sender/text.h"

namespace quorrel::hook_sender {

// What an installed hook script hands the sender on its exec line
//   [ -x 'SENDER' ] && exec 'SENDER' ROLE PORT UID 'TOKEN_FILE' ["$@"]
// where a remote host's script has its socket ('/path/bridge.sock') in place of PORT.
// When the kernel starts the sender as the script's interpreter ("#!SENDER --script"), the sender reads these
// from the script itself, so a script has one place that says where it posts, whichever way it runs.
// Each word ends in a NUL, as a program argument does.
struct ScriptArguments {
    Text role;
    Text destination; // the port, or the socket's path
    Text uid;         // the installing user's; read so that the words line up, used for nothing
    Text tokenFile;

    // From the script's text: the first line that starts with "[ -x ", read as the shell reads its words
    // (single quotes, backslash escapes). Nothing when that line is missing or not in the form above. The
    // words live until the next call.
    static Maybe<ScriptArguments> fromScriptText(Text text);

    // From the script file at `path`, which must be small (an installed script is a few kilobytes).
    static Maybe<ScriptArguments> fromScriptFile(const char* path);
};

} // namespace quorrel::hook_sender
