// SPDX-License-Identifier: MIT
#include "app/headless_output.h"

#include <QByteArray>
#include <QHash>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace quorrel {

struct HeadlessOutput::State {
    explicit State(int descriptor) : fd(descriptor) {}

    const int fd;
    std::mutex mutex;
    std::condition_variable changed;
    quint64 nextSequence = 0;
    std::map<quint64, std::pair<QString, QByteArray>> waiting; // by arrival: key, line
    QHash<QString, quint64> sequenceOf;                        // key -> its line in `waiting`
    bool stopping = false;
    bool done = false; // the writer has left

    // The writer's loop: takes everything waiting at once and writes it; blocking here blocks nobody else.
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !waiting.empty(); });
            if (waiting.empty())
                break; // stopping, and nothing left
            QByteArray bytes;
            for (const auto& entry : waiting)
                bytes += entry.second.second;
            waiting.clear();
            sequenceOf.clear();
            lock.unlock();
            const bool written = writeAll(bytes);
            lock.lock();
            if (!written)
                break; // the reader is gone for good
        }
        done = true;
        changed.notify_all();
    }

    bool writeAll(const QByteArray& bytes) const {
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            offset += n;
        }
        return true;
    }
};

HeadlessOutput::HeadlessOutput(int fd, std::chrono::milliseconds drainWait)
    : m_state(std::make_shared<State>(fd)), m_drainWait(drainWait) {
    std::thread([state = m_state] { state->run(); }).detach();
}

HeadlessOutput::~HeadlessOutput() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    // The writer holds its own reference to the state, so it may outlive this object when it cannot finish.
    m_state->changed.wait_for(lock, m_drainWait, [this] { return m_state->done; });
}

void HeadlessOutput::put(const QString& key, const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->done)
        return;
    const auto old = m_state->sequenceOf.constFind(key);
    if (old != m_state->sequenceOf.cend())
        m_state->waiting.erase(*old);
    const quint64 sequence = m_state->nextSequence++;
    m_state->waiting.emplace(sequence, std::make_pair(key, std::move(bytes)));
    m_state->sequenceOf.insert(key, sequence);
    m_state->changed.notify_all();
}

qsizetype HeadlessOutput::waitingCount() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return qsizetype(m_state->waiting.size());
}

} // namespace quorrel
