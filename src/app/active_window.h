// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>
#include <optional>

namespace quorrel {

// The window that has the keyboard focus, as far as the desktop tells: the process it names. Asked from the
// services thread; an implementation answers at once from what it already knows.
class ActiveWindow {
public:
    virtual ~ActiveWindow() = default;

    // The pid the focused window names (_NET_WM_PID); 0 when no window has the focus or it names no process;
    // nothing when the focus cannot be known here (no X display, or a window manager that does not say).
    virtual std::optional<qint64> processID() const = 0;
};

} // namespace quorrel
