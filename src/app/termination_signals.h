// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace quorrel {

// Delivers SIGINT, SIGTERM and SIGHUP (or the given signals) as a Qt signal on the thread that created it:
// the handler only writes the signal number into a socket pair, which a socket notifier reads. One instance
// per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QList<int> signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override; // restores the default dispositions

Q_SIGNALS:
    void received(int signalNumber);

private:
    static void handle(int signalNumber);
    void drain();

    QList<int> m_signals;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorrel
