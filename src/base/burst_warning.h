// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>

namespace quorrel {

// A warning that can come in bursts, logged once per burst: the first one as it happens, and once `quiet` has
// passed without another, how many more there were. A runaway peer that makes us refuse 10,000 messages in a
// second then costs two lines on standard error instead of 10,000, and the next burst is logged again.
//
// Used on `context`'s thread. The timer that ends a burst is a child of `context` while a burst lasts, and
// there is none in between.
class BurstWarning {
public:
    using Category = const QLoggingCategory& (*)();

    // `summary` says how many more there were; "%1" stands for the number.
    BurstWarning(Category category, QString summary, std::chrono::milliseconds quiet, QObject* context);
    ~BurstWarning(); // a burst still open is summed up
    BurstWarning(const BurstWarning&) = delete;
    BurstWarning& operator=(const BurstWarning&) = delete;

    // Logs `line` when it is the first of a burst, otherwise counts it.
    void warn(const QString& line);

private:
    void burstOver();

    Category m_category;
    QString m_summary;
    std::chrono::milliseconds m_quietPeriod;
    QObject* m_context;
    QPointer<QTimer> m_quiet; // while a burst lasts
    qsizetype m_more = 0;
};

} // namespace quorrel
