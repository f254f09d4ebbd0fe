// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <chrono>
#include <memory>

namespace quorrel {

// Lines for a file descriptor (standard output) that never make the caller wait: a writer thread of its own
// writes them, and whatever blocks there (a reader that stopped reading the pipe) blocks only that thread.
// Each line stands for the state of one subject, named by its key; a line still waiting is dropped when a
// newer one of its key arrives, and the newer one goes to the end. So what waits is at most one line per
// subject however long the reader stays away, and the last line written for each subject is its newest
// state. Lines of different subjects keep their order.
class HeadlessOutput {
public:
    // `fd` stays open and is not closed here. Destruction waits at most `drainWait` for the waiting lines to
    // be written, then leaves them and the writer (blocked on a reader that went away) behind.
    explicit HeadlessOutput(int fd, std::chrono::milliseconds drainWait = std::chrono::seconds(2));
    ~HeadlessOutput();
    HeadlessOutput(const HeadlessOutput&) = delete;
    HeadlessOutput& operator=(const HeadlessOutput&) = delete;

    // Queues `line` (a line break is added) in place of a line of `key` still waiting.
    void put(const QString& key, const QString& line);

    // Lines queued and not yet handed to the descriptor.
    qsizetype waitingCount() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_drainWait;
};

} // namespace quorrel
