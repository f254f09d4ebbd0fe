// SPDX-License-Identifier: MIT
#include "app/services_thread.h"

#include <QDeadlineTimer>
#include <QMetaObject>

namespace quorrel {

ServicesThread::ServicesThread(const QString& name, std::chrono::milliseconds shutdownWait)
    : m_shutdownWait(shutdownWait), m_anchor(new QObject) {
    m_thread.setObjectName(name);
    m_anchor->moveToThread(&m_thread);
    m_thread.start();
}

ServicesThread::~ServicesThread() {
    finish({});
}

void ServicesThread::adopt(QObject* object) {
    object->moveToThread(&m_thread);
}

void ServicesThread::post(std::function<void()> work) {
    if (!m_anchor)
        return; // finished: dropped like work still queued then
    QMetaObject::invokeMethod(m_anchor, std::move(work), Qt::QueuedConnection);
}

bool ServicesThread::finish(std::function<void()> teardown) {
    if (std::exchange(m_finished, true))
        return false;
    if (!m_thread.isRunning()) {
        delete m_anchor;
        m_anchor = nullptr;
        return false;
    }
    // Quitting from the thread itself, after the teardown, rather than from here: work posted before it has
    // run by then.
    post([teardown = std::move(teardown)] {
        if (teardown)
            teardown();
        QThread::currentThread()->quit();
    });
    if (!m_thread.wait(QDeadlineTimer(m_shutdownWait)))
        return false;
    delete m_anchor; // the thread has ended: work still queued for it is discarded with it
    m_anchor = nullptr;
    return true;
}

} // namespace quorrel
