// SPDX-License-Identifier: MIT
#include "hook_sender/script_arguments.h"

#include "hook_sender/descriptor.h"

#include <fcntl.h>

namespace quorrel::hook_sender {

namespace {

constexpr size_t maxScriptBytes = 64 * 1024;
constexpr size_t wordsNeeded = 11; // up to the token file

// The words of `line` as sh splits them, for the quoting the installers write: single-quoted runs, and a
// backslash that keeps the next character (the "\'" of "'\''"); anything else is taken literally. Each word
// is copied into `arena`, NUL-terminated. Returns how many words were read (at most `capacity`), or -1 for
// a quote left open or a line that does not fit.
int shellWords(Text line, Text* words, int capacity, char* arena, size_t arenaSize) {
    int count = 0;
    size_t used = 0;
    size_t at = 0;
    const auto put = [&](char c) {
        if (used == arenaSize)
            return false;
        arena[used++] = c;
        return true;
    };
    while (at < line.size() && count < capacity) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        const size_t start = used;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') {
            if (line[at] == '\'') {
                const size_t close = line.find('\'', at + 1);
                if (close == Text::npos)
                    return -1;
                for (size_t i = at + 1; i < close; ++i) {
                    if (!put(line[i]))
                        return -1;
                }
                at = close + 1;
            } else if (line[at] == '\\') {
                if (at + 1 >= line.size() || !put(line[at + 1]))
                    return -1;
                at += 2;
            } else if (!put(line[at++])) {
                return -1;
            }
        }
        if (!put('\0'))
            return -1;
        words[count++] = Text(arena + start, used - start - 1);
    }
    return count;
}

} // namespace

Maybe<ScriptArguments> ScriptArguments::fromScriptText(Text text) {
    const Text start = "[ -x ";
    size_t at = 0;
    while (!text.sub(at).startsWith(start)) {
        const size_t next = text.find('\n', at);
        if (next == Text::npos)
            return {};
        at = next + 1;
    }
    const size_t end = text.find('\n', at);
    static char arena[8192];
    Text w[wordsNeeded];
    if (shellWords(text.sub(at, end == Text::npos ? Text::npos : end - at), w, int(wordsNeeded), arena,
                   sizeof arena) != int(wordsNeeded))
        return {};
    if (!(w[0] == "[") || !(w[1] == "-x") || !(w[3] == "]") || !(w[4] == "&&") || !(w[5] == "exec") ||
        !(w[6] == w[2]))
        return {};
    return ScriptArguments{w[7], w[8], w[9], w[10]};
}

Maybe<ScriptArguments> ScriptArguments::fromScriptFile(const char* path) {
    const Descriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen())
        return {};
    // Static, so that only the pages the script fills are touched: the sender's start is most of its cost.
    static char text[maxScriptBytes + 1];
    const size_t have = readUpTo(file.fd(), text, sizeof text);
    if (have > maxScriptBytes)
        return {};
    return fromScriptText(Text(text, have));
}

} // namespace quorrel::hook_sender
