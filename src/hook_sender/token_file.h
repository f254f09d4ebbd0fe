// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/maybe.h"
#include "hook_sender/text.h"

namespace quorrel::hook_sender {

// The bridge token from the installation's token file, trimmed of surrounding white space. Nothing unless the
// file is a regular file (not a link) of the current user with mode 0600, small, and holds a non-empty token
// without control characters (it goes into an HTTP header as it is). The text lives until the next call.
Maybe<Text> readTokenFile(const char* path);

} // namespace quorrel::hook_sender
