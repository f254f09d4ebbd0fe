// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <map>
#include <optional>
#include <string_view>

namespace quorrel {

// Where an agent's terminal is, as its hook's environment said (the variables of
// base/terminal_handle_forms.h, by name): every value kept has its variable's form. For a session of another
// host these name that host's tmux, windows and buses, and only the tmux pane can be reached (through ssh).
class TerminalHandles {
public:
    // The items of a terminal header ("NAME=value NAME=value"): each well-formed item of a known name is
    // taken, anything else is dropped (a later item of a name already taken too). Never trusts the sender.
    static TerminalHandles fromHeader(std::string_view header);

    bool empty() const { return m_values.empty(); }
    // The value of `name` (e.g. "TMUX_PANE"); nothing when it was not sent.
    std::optional<QString> value(const char* name) const;
    // Sets `name` to `value` only when the name is known and the value well formed; false otherwise.
    bool set(const QString& name, const QString& value);

    const std::map<QString, QString>& values() const { return m_values; }

    friend bool operator==(const TerminalHandles&, const TerminalHandles&) = default;

private:
    std::map<QString, QString> m_values;
};

} // namespace quorrel
