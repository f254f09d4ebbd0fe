// SPDX-License-Identifier: MIT
#include "hook_sender/permission_reply.h"

namespace quorrel::hook_sender {

namespace {

// As deep as the bridge lets any JSON nest; also bounds the recursion below.
constexpr int maxDepth = 512;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A JSON reader that only checks: each function consumes one piece of the grammar (RFC 8259) at `at` and
// says whether it was there.
class Reader {
public:
    // The reader keeps only a position into `text`, which it does not own, so `text` must outlive
    // it.
    explicit Reader(Text text) : m_text(text) {}

    // True only when nothing but white space is left; isPermissionReply relies on this to refuse
    // bytes that trail the object.
    bool atEnd() {
        skipSpace();
        return m_at == m_text.size();
    }

    // White space is skipped even when `c` is not found, so a failed take still moves past spaces.
    bool take(char c) {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool nextIs(char c) {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at] == c;
    }

    // A string; `raw` gets what stands between its quotes, escapes as written.
    bool string(Text* raw) {
        if (!take('"'))
            return false;
        const size_t start = m_at;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                if (raw)
                    *raw = m_text.sub(start, m_at - start);
                ++m_at;
                return true;
            }
            // JSON strings may not hold raw control characters below 0x20, so one here fails the
            // whole string.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            if (m_at + 1 >= m_text.size())
                return false;
            const char escaped = m_text[m_at + 1];
            if (escaped == 'u') {
                for (size_t i = 2; i < 6; ++i) {
                    if (m_at + i >= m_text.size() || !isHexDigit(m_text[m_at + i]))
                        return false;
                }
                m_at += 6;
            } else if (escaped == '"' || escaped == '\\' || escaped == '/' || escaped == 'b' ||
                       escaped == 'f' || escaped == 'n' || escaped == 'r' || escaped == 't') {
                m_at += 2;
            } else {
                return false;
            }
        }
        // Running off the end of the text without a closing quote leaves the string unterminated.
        return false;
    }

    // An object whose members `member(key, depth)` reads: it is called with the reader at the member's value,
    // which it must consume.
    template <typename Member> bool object(int depth, Member member) {
        // Depth is checked before the brace is taken, so a 513th level fails at once instead of
        // recursing further.
        if (depth > maxDepth || !take('{'))
            return false;
        if (take('}'))
            return true;
        do {
            Text key;
            // The member callback decides whether the member is accepted; if it returns false, the
            // whole object fails.
            if (!string(&key) || !take(':') || !member(key, depth))
                return false;
        } while (take(','));
        return take('}');
    }

    bool value(int depth) {
        skipSpace();
        if (m_at == m_text.size())
            return false;
        // Anything that starts no structure, string or literal falls to number(), which also
        // refuses stray characters such as '}' or ',' because no digit follows.
        switch (m_text[m_at]) {
        case '{':
            // A nested object accepts any key, and each of its values is read one level deeper.
            return object(depth + 1, [this](Text, int inner) { return value(inner); });
        case '[':
            return array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

private:
    void skipSpace() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    bool array(int depth) {
        if (depth > maxDepth || !take('['))
            return false;
        if (take(']'))
            return true;
        do {
            if (!value(depth))
                return false;
        } while (take(','));
        return take(']');
    }

    bool word(Text expected) {
        // Only the literal's own bytes are checked, so "trueish" reads as "true" and leaves "ish"
        // for the caller to refuse.
        if (!m_text.sub(m_at).startsWith(expected))
            return false;
        m_at += expected.size();
        return true;
    }

    bool digits() {
        const size_t start = m_at;
        while (m_at < m_text.size() && isDigit(m_text[m_at]))
            ++m_at;
        return m_at > start;
    }

    // -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
    bool number() {
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        // A leading 0 stands alone: in "012" only the "0" is consumed, and the "12" left over
        // makes the enclosing structure fail.
        if (m_at < m_text.size() && m_text[m_at] == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return true;
    }

    Text m_text;
    size_t m_at = 0;
};

} // namespace

bool isPermissionReply(Text body) {
    Reader reader(body);
    bool sawOutput = false;
    // The outer object may hold only the key hookSpecificOutput, and only once; "{}" passes with
    // sawOutput still false.
    const bool read = reader.object(1, [&](Text key, int depth) {
        if (sawOutput || !(key == "hookSpecificOutput"))
            return false;
        sawOutput = true;
        bool sawEvent = false;
        bool sawDecision = false;
        // The inner object sits at depth 2. Each of its two keys may appear once, and any other
        // key, or a repeat of either, fails the read.
        const bool inner = reader.object(depth + 1, [&](Text innerKey, int innerDepth) {
            if (innerKey == "hookEventName" && !sawEvent) {
                Text name;
                // The name is compared as written between its quotes, so an escaped spelling of
                // PermissionRequest is refused.
                sawEvent = reader.string(&name) && name == "PermissionRequest";
                return sawEvent;
            }
            if (innerKey == "decision" && !sawDecision) {
                // decision must be an object; value() accepts it whatever it holds, one level
                // deeper (depth 3).
                sawDecision = reader.nextIs('{') && reader.value(innerDepth);
                return sawDecision;
            }
            return false;
        });
        // Both keys must have been seen, so an object holding only hookEventName is refused.
        return inner && sawEvent && sawDecision;
    });
    return read && reader.atEnd();
}

} // namespace quorrel::hook_sender
