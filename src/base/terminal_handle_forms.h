// SPDX-License-Identifier: MIT
#pragma once

// The environment variables that say where an agent's terminal is (a tmux pane, a kitty or WezTerm window,
// an X11 window, a GNOME Terminal or Konsole session), and the one form each must have. The hook sender
// sends only values of that form, and Quorrel takes only values of that form, so that what later becomes an
// argument of tmux, kitten or wezterm is an id or a path and never an option or a word of something else.
// Free of any include: the hook sender, built without Qt and without the C++ standard library, reads it too.
namespace quorrel::terminal_handle_forms {

enum class Form {
    tmux,            // "<socket path>,<server pid>,<session number>"
    tmuxPane,        // "%<number>"
    number,          // a window or pane id: decimal digits, no leading zero but "0" itself
    kittyListenOn,   // "unix:<absolute path>" or "unix:@<abstract name>"
    absolutePath,    // a socket's path
    dbusObjectPath,  // "/a/b_c/d1"
    dbusServiceName, // ":1.42" or "org.kde.konsole-1234"
    word,            // TERM_PROGRAM: "tmux", "WezTerm", "iTerm.app", "ghostty"
};

struct Handle {
    const char* name; // the environment variable, and its name on the wire
    Form form;
    unsigned maxBytes;
};

inline constexpr Handle handles[] = {
    {"TMUX", Form::tmux, 256},
    {"TMUX_PANE", Form::tmuxPane, 11},
    {"KITTY_WINDOW_ID", Form::number, 10},
    {"KITTY_LISTEN_ON", Form::kittyListenOn, 256},
    {"WEZTERM_PANE", Form::number, 10},
    {"WEZTERM_UNIX_SOCKET", Form::absolutePath, 256},
    {"WINDOWID", Form::number, 10},
    {"GNOME_TERMINAL_SCREEN", Form::dbusObjectPath, 256},
    {"KONSOLE_DBUS_SERVICE", Form::dbusServiceName, 255},
    {"KONSOLE_DBUS_SESSION", Form::dbusObjectPath, 256},
    {"TERM_PROGRAM", Form::word, 32},
};
inline constexpr unsigned handleCount = sizeof handles / sizeof handles[0];

namespace detail {

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decimal digits, at most 10, no leading zero but "0" itself.
constexpr bool isNumber(const char* text, unsigned long size) {
    if (size == 0 || size > 10 || (text[0] == '0' && size > 1))
        return false;
    for (unsigned long i = 0; i < size; ++i) {
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

// An absolute path of letters, digits and . _ - + @ only, with no ".." part: nothing a shell, tmux's
// target syntax or the wire's separators read.
constexpr bool isPath(const char* text, unsigned long size) {
    if (size < 2 || text[0] != '/')
        return false;
    for (unsigned long i = 0; i < size; ++i) {
        const char c = text[i];
        if (!isLetter(c) && !isDigit(c) && c != '/' && c != '.' && c != '_' && c != '-' && c != '+' &&
            c != '@')
            return false;
        if (c == '.' && i + 1 < size && text[i + 1] == '.' && text[i - 1] == '/' &&
            (i + 2 == size || text[i + 2] == '/'))
            return false;
    }
    return true;
}

constexpr bool isDbusObjectPath(const char* text, unsigned long size) {
    if (size == 0 || text[0] != '/')
        return false;
    if (size == 1)
        return true;
    if (text[size - 1] == '/')
        return false;
    for (unsigned long i = 1; i < size; ++i) {
        const char c = text[i];
        if (c == '/') {
            if (text[i - 1] == '/')
                return false;
        } else if (!isLetter(c) && !isDigit(c) && c != '_') {
            return false;
        }
    }
    return true;
}

constexpr bool isDbusServiceName(const char* text, unsigned long size) {
    if (size < 2)
        return false;
    const bool unique = text[0] == ':';
    bool sawDot = false;
    for (unsigned long i = unique ? 1 : 0; i < size; ++i) {
        const char c = text[i];
        if (c == '.') {
            if (i == (unique ? 1u : 0u) || text[i - 1] == '.' || i + 1 == size)
                return false;
            sawDot = true;
        } else if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-') {
            return false;
        } else if (!unique && isDigit(c) && (i == 0 || text[i - 1] == '.')) {
            return false; // a well-known name's parts never start with a digit
        }
    }
    return sawDot;
}

constexpr bool isWord(const char* text, unsigned long size) {
    if (size == 0 || !isLetter(text[0]))
        return false;
    for (unsigned long i = 0; i < size; ++i) {
        const char c = text[i];
        if (!isLetter(c) && !isDigit(c) && c != '.' && c != '_' && c != '-' && c != '+')
            return false;
    }
    return true;
}

constexpr bool isTmux(const char* text, unsigned long size) {
    // The path runs to the second comma from the end.
    unsigned long commas[2] = {0, 0};
    int found = 0;
    for (unsigned long i = size; i-- > 0 && found < 2;) {
        if (text[i] == ',')
            commas[found++] = i;
    }
    if (found < 2)
        return false;
    const unsigned long sessionAt = commas[0] + 1;
    const unsigned long pidAt = commas[1] + 1;
    return isPath(text, commas[1]) && isNumber(text + pidAt, commas[0] - pidAt) &&
           isNumber(text + sessionAt, size - sessionAt);
}

} // namespace detail

// Whether `text` (`size` bytes) has `handle`'s form and size.
constexpr bool isWellFormed(const Handle& handle, const char* text, unsigned long size) {
    if (size == 0 || size > handle.maxBytes)
        return false;
    switch (handle.form) {
    case Form::tmux:
        return detail::isTmux(text, size);
    case Form::tmuxPane:
        return text[0] == '%' && detail::isNumber(text + 1, size - 1);
    case Form::number:
        return detail::isNumber(text, size);
    case Form::kittyListenOn:
        if (size < 7 || text[0] != 'u' || text[1] != 'n' || text[2] != 'i' || text[3] != 'x' ||
            text[4] != ':')
            return false;
        if (text[5] == '@')
            return detail::isWord(text + 6, size - 6);
        return detail::isPath(text + 5, size - 5);
    case Form::absolutePath:
        return detail::isPath(text, size);
    case Form::dbusObjectPath:
        return detail::isDbusObjectPath(text, size);
    case Form::dbusServiceName:
        return detail::isDbusServiceName(text, size);
    case Form::word:
        return detail::isWord(text, size);
    }
    return false;
}

// The entry of `handles` named `name` (`size` bytes); nullptr for any other name.
constexpr const Handle* handleNamed(const char* name, unsigned long size) {
    for (const Handle& handle : handles) {
        unsigned long length = 0;
        while (handle.name[length] != '\0')
            ++length;
        if (length != size)
            continue;
        bool same = true;
        for (unsigned long i = 0; i < size && same; ++i)
            same = handle.name[i] == name[i];
        if (same)
            return &handle;
    }
    return nullptr;
}

} // namespace quorrel::terminal_handle_forms
