// SPDX-License-Identifier: MIT
#include "hook_sender/terminal_handles.h"

#include "base/bridge_wire.h"
#include "base/terminal_handle_forms.h"

namespace quorrel::hook_sender {

// Handles come in the order terminal_handle_forms::handles lists them, and `first` makes the
// header name appear once, and only once a value qualifies.
void appendTerminalHandles(ByteBuffer& request, const char* (*lookUp)(const char* name)) {
    bool first = true;
    for (const terminal_handle_forms::Handle& handle : terminal_handle_forms::handles) {
        const char* value = lookUp(handle.name);
        if (value == nullptr)
            continue;
        const Text text(value);
        if (!terminal_handle_forms::isWellFormed(handle, text.data(), text.size()))
            continue;
        // For good values A=1 and B=2 the request gains "\r\n<header>: A=1 B=2". The CRLF leads,
        // so nothing at all is appended when no handle qualifies.
        if (first) {
            request.append("\r\n");
            request.append(bridge_wire::terminalHeader);
            request.append(": ");
            first = false;
        } else {
            request.append(' ');
        }
        request.append(handle.name);
        request.append('=');
        request.append(text);
    }
}

} // namespace quorrel::hook_sender
