/*
 * Installs a handler for each listed signal that writes the signal number as one byte into a
 * process-wide socket pair. A notifier on the read end emits received() from the event loop.
 */
#include "ui/unix_signal_watcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {
namespace {

int pipeFds[2] = {-1, -1};

} // namespace

UnixSignalWatcher::UnixSignalWatcher(QList<int> signalNumbers, QObject* parent)
    : QObject(parent), m_signals(std::move(signalNumbers)) {
    // If socketpair fails, no notifier or handlers are installed, so the signals keep their
    // previous action.
    if (pipeFds[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    ::fcntl(pipeFds[1], F_SETFL, ::fcntl(pipeFds[1], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::drain);
    for (int number : std::as_const(m_signals)) {
        struct sigaction action = {};
        action.sa_handler = &UnixSignalWatcher::handle;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

UnixSignalWatcher::~UnixSignalWatcher() {
    for (int number : std::as_const(m_signals))
        ::signal(number, SIG_DFL);
}

void UnixSignalWatcher::handle(int signalNumber) {
    // errno is saved and restored because write may change it under the interrupted code.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void UnixSignalWatcher::drain() {
    unsigned char byte = 0;
    if (::read(pipeFds[0], &byte, 1) == 1)
        Q_EMIT received(int(byte));
}

} // namespace quorrel
