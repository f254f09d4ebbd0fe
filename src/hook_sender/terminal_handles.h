// SPDX-License-Identifier: MIT
#pragma once

#include "hook_sender/byte_buffer.h"

namespace quorrel::hook_sender {

// Appends "\r\n<terminal header>: NAME=value ..." for each variable of base/terminal_handle_forms.h that
// `lookUp` (getenv) finds set and well formed; nothing when none is. A malformed value is left out, never
// cut or mended.
void appendTerminalHandles(ByteBuffer& request, const char* (*lookUp)(const char* name));

} // namespace quorrel::hook_sender
