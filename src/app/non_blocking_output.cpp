// SPDX-License-Identifier: MIT
#include "app/non_blocking_output.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorrel {

NonBlockingOutput::NonBlockingOutput(int descriptor, qint64 bufferLimit,
                                     std::chrono::milliseconds closingGrace, QObject* parent)
    : QIODevice(parent), m_descriptor(descriptor), m_bufferLimit(bufferLimit), m_closingGrace(closingGrace) {
    // The kind of file the descriptor refers to decides how it is written: by send(), through a
    // reopened description, or directly.
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        m_failed = true; // nothing to write to
    } else if (S_ISSOCK(info.st_mode)) {
        m_fd = descriptor;
        m_way = Way::send;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        // 32 bytes hold "/proc/self/fd/" (14), any int (at most 11) and the terminator.
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
        // Opening the proc link gives a description of our own, so O_NONBLOCK set here does not
        // reach other processes that share the descriptor. Failures other than ENXIO fall through
        // to the fallback below.
        m_fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0 && errno == ENXIO)
            m_failed = true; // a pipe that nobody reads any more
    } else {
        m_fd = descriptor; // a regular file: writing it does not wait for anyone
    }
    // This is the fallback: O_NONBLOCK is set on the shared descriptor, and the old flags are kept
    // for close() only if they were actually changed.
    if (m_fd < 0 && !m_failed) {
        m_fd = descriptor;
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0)
            m_restoreFlags = flags;
    }
    // Unbuffered, so each write() reaches writeData at once instead of collecting in QIODevice's
    // own buffer.
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

NonBlockingOutput::~NonBlockingOutput() {
    close();
}

qint64 NonBlockingOutput::readData(char*, qint64) {
    // The device is write-only, so reading always fails.
    return -1;
}

qint64 NonBlockingOutput::writeData(const char* data, qint64 size) {
    if (m_failed || m_fd < 0) {
        // Reporting the full size keeps writers such as QTextStream from treating the call as an
        // error.
        m_dropped += size;
        return size; // the reader is gone; the writer must not stall or fail over it
    }
    m_pending.append(data, qsizetype(size));
    if (bytesToWrite() > m_bufferLimit)
        dropOldestLines();
    // While the notifier waits for room, the new bytes simply join the queue.
    if (!m_notifier || !m_notifier->isEnabled())
        writePending();
    return size;
}

NonBlockingOutput::Outcome NonBlockingOutput::writeSome() {
    // EINTR is retried, and EAGAIN ends the loop with the rest still queued. Any other error drops
    // everything queued and marks the output failed for good.
    while (m_written < m_pending.size()) {
        const char* from = m_pending.constData() + m_written;
        const size_t length = size_t(m_pending.size() - m_written);
        const ssize_t sent = m_way == Way::send ? ::send(m_fd, from, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                                                : ::write(m_fd, from, length);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            m_failed = true;
            m_dropped += bytesToWrite();
            m_pending.clear();
            m_written = 0;
            return Outcome::failed;
        }
        m_written += sent;
    }
    if (m_written == m_pending.size()) {
        m_pending.clear();
        m_written = 0;
        return Outcome::done;
    }
    // Keeps the buffer from growing by what was already written.
    if (m_written > 64 * 1024 && m_written > m_pending.size() / 2) {
        m_pending.remove(0, m_written);
        m_written = 0;
    }
    return Outcome::wouldBlock;
}

void NonBlockingOutput::writePending() {
    const Outcome outcome = writeSome();
    // The notifier is made on the first would-block and is enabled only while bytes wait, because
    // a writable descriptor would otherwise keep firing it.
    if (outcome == Outcome::wouldBlock && !m_notifier) {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Write, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &NonBlockingOutput::writePending);
    }
    if (m_notifier)
        m_notifier->setEnabled(outcome == Outcome::wouldBlock);
}

void NonBlockingOutput::dropOldestLines() {
    // A line partly written is finished first: the reader must not see half a line joined to another.
    qsizetype keepFrom = m_written;
    if (m_written > 0 && m_pending.at(m_written - 1) != '\n') {
        const qsizetype end = m_pending.indexOf('\n', m_written);
        keepFrom = end < 0 ? m_pending.size() : end + 1;
    }
    const qint64 excess = bytesToWrite() - m_bufferLimit;
    qsizetype cut = keepFrom + qsizetype(excess);
    if (cut >= m_pending.size()) {
        cut = m_pending.size();
    } else {
        // Searching from cut - 1 means a cut that lands just after a newline stays there instead
        // of taking the next line too.
        const qsizetype end = m_pending.indexOf('\n', cut - 1); // through the end of the line cut into
        cut = end < 0 ? m_pending.size() : end + 1;
    }
    // Nothing is dropped when the partly written line runs to the end of the queue.
    if (cut <= keepFrom)
        return;
    m_dropped += cut - keepFrom;
    m_pending.remove(keepFrom, cut - keepFrom);
}

void NonBlockingOutput::close() {
    if (m_fd >= 0) {
        // The notifier is removed first so that writePending cannot run while close() drives the
        // writes itself.
        if (m_notifier) {
            m_notifier->setEnabled(false);
            delete m_notifier;
            m_notifier = nullptr;
        }
        const QDeadlineTimer deadline(m_closingGrace);
        // Stops once all is written, the reader fails, or the grace is used up. poll waits only
        // for the time still left.
        while (!m_failed && bytesToWrite() > 0 && writeSome() == Outcome::wouldBlock) {
            const qint64 remaining = deadline.remainingTime();
            if (remaining <= 0)
                break;
            pollfd room{m_fd, POLLOUT, 0};
            (void)::poll(&room, 1, int(remaining));
        }
        m_dropped += bytesToWrite();
        m_pending.clear();
        m_written = 0;
        if (m_restoreFlags >= 0)
            (void)::fcntl(m_descriptor, F_SETFL, m_restoreFlags);
        // The inherited descriptor itself stays open. Only a description we reopened is closed.
        if (m_fd != m_descriptor)
            ::close(m_fd);
        m_fd = -1;
    }
    // QIODevice::close is reached even when the descriptor is already released, so a second
    // close() only repeats this call.
    QIODevice::close();
}

} // namespace quorrel
