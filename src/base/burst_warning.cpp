// SPDX-License-Identifier: MIT
#include "base/burst_warning.h"

namespace quorrel {

BurstWarning::BurstWarning(Category category, QString summary, std::chrono::milliseconds quiet,
                           QObject* context)
    : m_category(category), m_summary(std::move(summary)), m_quietPeriod(quiet), m_context(context) {}

// A burst still open at destruction still gets its summary logged.
BurstWarning::~BurstWarning() {
    if (m_quiet) {
        burstOver();
        delete m_quiet;
    }
}

// The first warning of a burst is logged at once and starts a single-shot timer; later ones only
// count and restart it. When it fires, the summary is logged with the count (three suppressed:
// summary.arg(3)).
void BurstWarning::warn(const QString& line) {
    if (m_quiet) {
        ++m_more;
        m_quiet->start(); // a burst lasts until it has been quiet for a while
        return;
    }
    qCWarning(m_category).noquote() << line;
    m_quiet = new QTimer(m_context);
    m_quiet->setSingleShot(true);
    QObject::connect(m_quiet, &QTimer::timeout, m_context, [this] {
        burstOver();
        // deleteLater, because the timer is still inside its own timeout signal.
        m_quiet->deleteLater();
        m_quiet = nullptr;
    });
    m_quiet->start(m_quietPeriod);
}

void BurstWarning::burstOver() {
    if (m_more > 0)
        qCWarning(m_category).noquote() << m_summary.arg(m_more);
    m_more = 0;
}

} // namespace quorrel
