// SPDX-License-Identifier: MIT
#pragma once

// Small pieces the whole-system benchmarks share.

#include "app/notification_sending.h"

#include <QString>
#include <ctime>

namespace quorrel::bench {

// Nanoseconds on the monotonic clock, comparable across threads and processes of this machine.
inline qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// A benchmark measures the model, not the desktop's notification service.
class NoNotifications : public NotificationSending {
public:
    void send(const QString&, const QString&) override {}
};

} // namespace quorrel::bench
