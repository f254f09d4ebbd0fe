// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorrel::testing {

// A FIFO that tells whether anything opened it. A thread of its own opens the writing end, which returns
// only once something has opened the reading end: a reader is never left blocked in open() (it reads an end
// of file at once), and the thread notes that it came. finish() opens the reading end itself, without
// waiting, to let the thread end, and says whether anything else came first.
class FifoWatch {
public:
    explicit FifoWatch(QString path) : m_path(std::move(path)) {
        if (::mkfifo(QFile::encodeName(m_path).constData(), 0600) != 0)
            return;
        m_thread = std::thread([this] {
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
            if (!m_finishing)
                m_opened = true; // before the close, which is what a reader's first read waits for
            if (fd >= 0)
                ::close(fd);
        });
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;
    ~FifoWatch() { finish(); }

    bool isMade() const { return m_thread.joinable() || m_opened; }
    const QString& path() const { return m_path; }

    // Whether anything but this watch opened the FIFO.
    bool finish() {
        if (m_thread.joinable()) {
            m_finishing = true;
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            m_thread.join();
            if (fd >= 0)
                ::close(fd);
        }
        return m_opened;
    }

private:
    QString m_path;
    std::atomic<bool> m_finishing{false};
    std::atomic<bool> m_opened{false};
    std::thread m_thread;
};

} // namespace quorrel::testing
