// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QThread>
#include <chrono>
#include <functional>

namespace quorrel {

// The one thread every service lives on, started on construction, and the way work gets there: work posted
// with post() runs on it in the order it was posted. The owner's thread never waits for it except in
// finish(), for at most `shutdownWait`.
class ServicesThread {
public:
    ServicesThread(const QString& name, std::chrono::milliseconds shutdownWait);
    // finish() with nothing to tear down, unless it has been called already.
    ~ServicesThread();
    ServicesThread(const ServicesThread&) = delete;
    ServicesThread& operator=(const ServicesThread&) = delete;

    // Moves `object`, which has no parent, to the thread. It must be deleted there (teardown is the place) or
    // after the thread has ended.
    void adopt(QObject* object);

    // Runs `work` on the thread. Work still queued when the thread ends is dropped.
    void post(std::function<void()> work);

    // Runs `teardown` on the thread after all work posted before it, ends the thread from there and waits for
    // it at most `shutdownWait`. False when the thread was not running (`teardown` does not run then) or did
    // not end in time; a stuck thread's objects are left to the process's end rather than deleted under its
    // feet. Only the first call does anything.
    bool finish(std::function<void()> teardown);

    QThread* thread() { return &m_thread; }

private:
    QThread m_thread;
    std::chrono::milliseconds m_shutdownWait;
    // Lives on the thread until it has ended; every posted piece of work targets it.
    QObject* m_anchor = nullptr;
    bool m_finished = false;
};

} // namespace quorrel
