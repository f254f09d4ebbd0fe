// SPDX-License-Identifier: MIT
#include "remote/remote_file.h"

#include "hooks/hook_script.h"

#include <array>
#include <utility>

namespace quorrel {

namespace {

// Marks where the file's bytes start in read()'s output: everything after it, to the very end of
// the output, is taken as the file.
const QByteArray beginMarker = "quorrel-file:begin\n";

// One entry per byte value: the byte is placed in the top 8 bits of the register and run through
// eight MSB-first division steps. That lets posixChecksum handle a whole byte with one lookup.
std::array<quint32, 256> crcTable() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}

// The script's opening: errors it reports as one marked line.
QByteArray scriptStart(const QString& path) {
    // `path` is the only outside value in the script: shellQuote makes it one literal word. `set
    // -u` makes any use of an unset variable an error instead of an empty string.
    return QByteArrayLiteral("set -u\n"
                             "fail() { printf 'quorrel-file:error=%s\\n' \"$1\"; exit 1; }\n"
                             "path=") +
           HookScript::shellQuote(path).toUtf8() + '\n';
}

// Takes the text after the first "quorrel-file:error=" (19 bytes) up to the next newline, or to
// the end of the output when none follows. It is empty when no such line was printed. Example:
// "motd\nquorrel-file:error=x is gone\n" gives "x is gone".
QString markedError(const QByteArray& output) {
    const qsizetype at = output.indexOf("quorrel-file:error=");
    if (at < 0)
        return {};
    const qsizetype end = output.indexOf('\n', at);
    return QString::fromUtf8(output.mid(at + 19, end < 0 ? -1 : end - at - 19));
}

} // namespace

// `bytes` as printf commands that append them to "$tmp": every byte but letters and digits as an octal
// escape, so that nothing in them means anything to the shell or to printf; in pieces, so that no line is
// huge.
QByteArray appendToTmpCommands(const QByteArray& bytes) {
    QByteArray commands;
    // Each printf takes 2048 input bytes, and each becomes at most four output bytes, so a line
    // stays near 8 KiB plus the redirect.
    constexpr qsizetype piece = 2048;
    // Empty `bytes` give no commands at all, which leaves "$tmp" as the script created it: empty.
    for (qsizetype start = 0; start < bytes.size(); start += piece) {
        commands += "printf '";
        for (const char c : bytes.mid(start, piece)) {
            const auto u = static_cast<unsigned char>(c);
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) {
                commands += c;
            } else {
                // Three octal digits, the highest first: a newline (10) becomes \012, and a single
                // quote (39) becomes \047.
                commands += '\\';
                commands += char('0' + ((u >> 6) & 7));
                commands += char('0' + ((u >> 3) & 7));
                commands += char('0' + (u & 7));
            }
        }
        // On a failed append, the partial temporary file is removed before `fail` exits, so no
        // half-written file is left beside the target.
        commands += "' >> \"$tmp\" || { rm -f -- \"$tmp\"; fail \"cannot write $tmp\"; }\n";
    }
    return commands;
}

QByteArray posixChecksum(const QByteArray& bytes) {
    // Built once, on the first call, and shared by every later call.
    static const std::array<quint32, 256> table = crcTable();
    quint32 crc = 0;
    // Each byte is fed MSB first: the register's top byte, xored with the input byte, picks the
    // table entry.
    for (const char c : bytes)
        crc = (crc << 8) ^ table[((crc >> 24) ^ static_cast<unsigned char>(c)) & 0xff];
    // The length follows the data as bytes, lowest first, using only as many bytes as it needs.
    // Example: 300 bytes add 0x2C, then 0x01. An empty input adds none.
    for (quint64 length = quint64(bytes.size()); length != 0; length >>= 8)
        crc = (crc << 8) ^ table[((crc >> 24) ^ (length & 0xff)) & 0xff];
    // The register is inverted and printed in decimal, then a space and the byte count. This
    // matches the cksum line the scripts produce after squeezing its blanks with tr.
    return QByteArray::number(~crc) + ' ' + QByteArray::number(bytes.size());
}

RemoteFile::RemoteFile(RemoteShell& shell, QString host, std::chrono::milliseconds timeout)
    : m_shell(shell), m_host(std::move(host)), m_timeout(timeout) {}

Result<void> RemoteFile::failure(const RemoteShell::Outcome& outcome, const QString& what) const {
    // When ssh itself failed, its status line is the message and the script's output is not looked
    // at.
    if (outcome.status.failure != SshFailure::none)
        return Error{Error::other, outcome.status.line};
    const QString said = markedError(outcome.output);
    return Error{
        Error::other,
        QStringLiteral("%1: %2: %3")
            .arg(m_host, what,
                 said.isEmpty()
                     ? QStringLiteral("the remote script failed (exit code %1)").arg(outcome.exitCode)
                     : said)};
}

void RemoteFile::read(const QString& path, std::function<void(Result<Contents>)> done) {
    // The checks run in order. A path that neither exists nor is a link answers missing with exit
    // 0. A dangling link counts as present and then fails the -f test. Anything else must be a
    // readable regular file before the marker is printed and cat replaces the shell.
    const QByteArray script = scriptStart(path) + QByteArrayLiteral(R"script(
if [ ! -e "$path" ] && [ ! -L "$path" ]; then printf 'quorrel-file:missing\n'; exit 0; fi
[ -f "$path" ] || fail "$path is not a regular file"
[ -r "$path" ] || fail "$path cannot be read"
printf 'quorrel-file:begin\n'
exec cat -- "$path"
)script");
    m_shell.run(
        m_host, script, m_timeout, [this, path, done = std::move(done)](const RemoteShell::Outcome& outcome) {
            if (!outcome.succeeded()) {
                done(failure(outcome, QStringLiteral("cannot read ") + path).error());
                return;
            }
            // Login files may print before the script: what counts starts after its marker.
            const qsizetype begin = outcome.output.indexOf(beginMarker);
            // The marker is checked before the missing line, so a file whose own text contains
            // that line is still read as present.
            if (begin >= 0) {
                done(Contents{true, outcome.output.mid(begin + beginMarker.size())});
                return;
            }
            // Exit 0 with no marker means the file is absent. It is given as Contents{}: exists
            // false and no bytes.
            if (outcome.output.contains("quorrel-file:missing\n")) {
                done(Contents{});
                return;
            }
            // Success with neither marker means the script's answer did not come through, so this
            // is reported as invalid data, not as a remote error.
            done(Error{
                Error::invalidData,
                QStringLiteral("%1: cannot read %2: no answer from the remote script").arg(m_host, path)});
        });
}

void RemoteFile::write(const QString& path, const QByteArray& bytes, const Contents& before,
                       std::function<void(Result<void>)> done) {
    // `expected` holds only digits and a space, or the word missing, so single quotes keep it one
    // word. It must equal the script's normalised cksum line exactly.
    const QByteArray expected = before.exists ? posixChecksum(before.bytes) : QByteArray("missing");
    const QByteArray script = scriptStart(path) + "expected='" + expected + "'\n" +
                              QByteArrayLiteral(R"script(
# A symbolic link stays: the file it points to is replaced.
if [ -L "$path" ]; then
  target=$(readlink -f -- "$path") || fail "cannot follow the link $path"
  path=$target
fi
case "$path" in */*) dir=${path%/*} ;; *) dir=. ;; esac
[ -n "$dir" ] || dir=/
name=${path##*/}
[ -d "$dir" ] || fail "the folder $dir does not exist"
tmp="$dir/.$name.quorrel-tmp-$$"
rm -f -- "$tmp"
if [ -e "$path" ]; then
  [ -f "$path" ] || fail "$path is not a regular file"
  # A copy carries the file's mode over to the temporary file, which is then emptied.
  cp -p -- "$path" "$tmp" 2>/dev/null || fail "cannot create $tmp"
  : > "$tmp" || { rm -f -- "$tmp"; fail "cannot write $tmp"; }
else
  : > "$tmp" || fail "cannot create $tmp"
fi
)script") + appendToTmpCommands(bytes) +
                              QByteArrayLiteral(R"script(
sync -- "$tmp" 2>/dev/null || sync
if [ -e "$path" ]; then now=$(cksum < "$path") || { rm -f -- "$tmp"; fail "cannot read $path"; }; else now=missing; fi
now=$(printf '%s' "$now" | tr -s ' \t' '  ')
if [ "$now" != "$expected" ]; then
  rm -f -- "$tmp"
  printf 'quorrel-file:changed\n'
  exit 3
fi
mv -f -- "$tmp" "$path" || { rm -f -- "$tmp"; fail "cannot rename $tmp to $path"; }
sync -- "$dir" 2>/dev/null || true
printf 'quorrel-file:written\n'
)script");
    m_shell.run(m_host, script, m_timeout,
                [this, path, done = std::move(done)](const RemoteShell::Outcome& outcome) {
                    // Exit code 3 together with the changed line is the script's own refusal, made
                    // before the rename. Only this case gives changedCode, so the caller can read
                    // again.
                    if (outcome.status.failure == SshFailure::none && outcome.exitCode == 3 &&
                        outcome.output.contains("quorrel-file:changed\n")) {
                        done(Error{changedCode,
                                   QStringLiteral("%1: %2 changed since it was read; nothing was written")
                                       .arg(m_host, path)});
                        return;
                    }
                    // A zero exit without the written line is still a failure, because only a
                    // completed rename prints that line.
                    if (!outcome.succeeded() || !outcome.output.contains("quorrel-file:written\n")) {
                        done(failure(outcome, QStringLiteral("cannot write ") + path));
                        return;
                    }
                    done(Result<void>());
                });
}

} // namespace quorrel
