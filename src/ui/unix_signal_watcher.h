#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace quorrel {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the GUI thread (a self-pipe written by the handler and
// read through a socket notifier), so quitting from a terminal or a session logout runs the same orderly stop
// as the Quit button.
class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QList<int> signalNumbers, QObject* parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    static void handle(int signalNumber);
    void drain();

    QList<int> m_signals;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace quorrel
