// SPDX-License-Identifier: MIT
#include "app/termination_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorrel {

namespace {

// Shared by every instance and made once per process, never closed: the notifier reads end [0],
// and the handler writes end [1].
int signalPipe[2] = {-1, -1};

} // namespace

TerminationSignals::TerminationSignals(QList<int> signalNumbers, QObject* parent)
    : QObject(parent), m_signals(std::move(signalNumbers)) {
    // Only the first construction makes the pair; later ones reuse it. If socketpair fails, both
    // ends go back to -1 and no handler is installed, so the signals keep their earlier
    // dispositions.
    if (signalPipe[0] < 0 &&
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    for (int number : std::as_const(m_signals)) {
        struct sigaction action {};
        action.sa_handler = &TerminationSignals::handle;
        sigemptyset(&action.sa_mask);
        // With SA_RESTART, system calls that the signal interrupts resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    for (int number : std::as_const(m_signals))
        ::signal(number, SIG_DFL);
}

void TerminationSignals::handle(int signalNumber) {
    // Only async-signal-safe calls here.
    const int saved = errno;
    // Only one byte is written per signal, and the number is truncated to fit it.
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    // errno is restored so that the interrupted code never sees the write's errno.
    errno = saved;
}

void TerminationSignals::drain() {
    unsigned char bytes[16];
    // At most 16 bytes are read per activation; any bytes left keep the socket readable, so the
    // notifier fires again. A failed read returns -1, and the loop then emits nothing.
    const ssize_t count = ::read(signalPipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i)
        Q_EMIT received(int(bytes[i]));
}

} // namespace quorrel
