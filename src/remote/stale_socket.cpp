// SPDX-License-Identifier: MIT
#include "remote/stale_socket.h"

#include "hooks/hook_script.h"

namespace quorrel {

// The path is the only outside value and is quoted into the first line; the rest is fixed shell
// text. Every branch ends through say, which prints one marked line and exits 0, so the answer is
// read from the output, not the exit status. A path that is not a socket, or a socket whose
// connect fails other than by refusal, is left in place.
QByteArray staleSocketScript(const QString& path) {
    return QByteArrayLiteral("set -u\npath=") + HookScript::shellQuote(path).toUtf8() +
           QByteArrayLiteral(R"script(
say() { printf 'quorrel-socket:%s\n' "$1"; exit 0; }
if [ ! -e "$path" ] && [ ! -L "$path" ]; then say absent; fi
[ -S "$path" ] || say "unchecked=$path is not a socket"
# connect(): refused means nobody listens (stale); accepted means a live link.
if command -v python3 >/dev/null 2>&1; then
  result=$(python3 -c '
import errno, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
try:
    s.connect(sys.argv[1])
    print("live")
except OSError as e:
    print("refused" if e.errno == errno.ECONNREFUSED else "error=" + e.strerror)
' "$path" 2>&1)
elif command -v socat >/dev/null 2>&1; then
  if said=$(socat -u OPEN:/dev/null "UNIX-CONNECT:$path" 2>&1); then result=live
  else case "$said" in *'Connection refused'*) result=refused ;; *) result="error=$said" ;; esac
  fi
else
  say 'unchecked=neither python3 nor socat is on the host to test the socket'
fi
case "$result" in
  refused) rm -f -- "$path" && say removed; say "unchecked=cannot remove $path" ;;
  live) say live ;;
  *) say "unchecked=$result" ;;
esac
)script");
}

// Only the first marked line counts, wherever it stands in the output. Any other answer becomes
// unchecked, with its reason (without the unchecked= prefix) in detail when detail is given.
RemoteSocket parseStaleSocketAnswer(const QByteArray& output, QString* detail) {
    const qsizetype at = output.indexOf("quorrel-socket:");
    if (at < 0) {
        if (detail)
            *detail = QStringLiteral("no answer from the remote script");
        return RemoteSocket::unchecked;
    }
    const qsizetype end = output.indexOf('\n', at);
    // 15 is the length of the marker. With no line break after it, the rest of the output is
    // taken.
    const QByteArray answer = output.mid(at + 15, end < 0 ? -1 : end - at - 15);
    if (answer == "absent")
        return RemoteSocket::absent;
    if (answer == "removed")
        return RemoteSocket::removed;
    if (answer == "live")
        return RemoteSocket::live;
    if (detail)
        *detail = QString::fromUtf8(answer.startsWith("unchecked=") ? answer.mid(10) : answer);
    return RemoteSocket::unchecked;
}

} // namespace quorrel
