// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <chrono>

class QSocketNotifier;

namespace quorrel {

// Standard output (or another inherited descriptor) as a device that never blocks the thread writing to it:
// what the descriptor does not take at once is kept and written when a socket notifier says it has room.
// Whoever reads the other end may be slow, stopped or gone for good; the program must still answer its
// signals and stop in time. Holds at most `bufferLimit` bytes: beyond, the oldest whole lines not started
// yet are dropped, so that the reader meets the latest state when it catches up. Closing (and destruction)
// still writes for at most `closingGrace`, then drops the rest.
//
// The descriptor itself is left blocking where that is shared with other processes (a terminal, a pipe
// inherited from the shell): a pipe or terminal is reopened through /proc/self/fd for a description of our
// own, a socket is written with MSG_DONTWAIT. Only where neither works is O_NONBLOCK set on the descriptor
// itself, and the old flags are restored on close.
class NonBlockingOutput : public QIODevice {
public:
    static constexpr qint64 defaultBufferLimit = 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultClosingGrace{500};

    explicit NonBlockingOutput(int descriptor, qint64 bufferLimit = defaultBufferLimit,
                               std::chrono::milliseconds closingGrace = defaultClosingGrace,
                               QObject* parent = nullptr);
    ~NonBlockingOutput() override;
    NonBlockingOutput(const NonBlockingOutput&) = delete;
    NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

    bool isSequential() const override { return true; }
    qint64 bytesToWrite() const override { return m_pending.size() - m_written; }
    // Writes what it can within the closing grace, then stops writing.
    void close() override;

    // Bytes given to write() and dropped because the reader did not keep up.
    qint64 droppedBytes() const { return m_dropped; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    enum class Way { write, send };
    enum class Outcome { done, wouldBlock, failed };

    Outcome writeSome();
    void writePending();
    void dropOldestLines();

    const int m_descriptor;
    const qint64 m_bufferLimit;
    const std::chrono::milliseconds m_closingGrace;
    int m_fd = -1;           // what is written to: our own reopened description, or m_descriptor
    int m_restoreFlags = -1; // the descriptor's flags before O_NONBLOCK was set on it, if it was
    Way m_way = Way::write;
    bool m_failed = false; // the reader is gone: nothing more can be written
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
    qsizetype m_written = 0; // bytes of m_pending already written
    qint64 m_dropped = 0;
};

} // namespace quorrel
