// SPDX-License-Identifier: MIT
#pragma once

// Small pieces the whole-system benchmarks share.

#include "app/app_coordinator.h"
#include "app/notification_sending.h"
#include "model/agent_event.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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
    ID post(const QString&, const QString&, const QList<Action>&, ActionChosen) override { return ++m_last; }
    void close(ID) override {}

private:
    ID m_last = 0;
};

// One POST of `request` to the bridge on 127.0.0.1:`port`, on its own connection, its response read to the
// end into `response`; `writtenAt` gets the monotonic time just before the request is written. True when the
// bridge accepted it (202).
inline bool postOnce(quint16 port, const QByteArray& request, qint64* writtenAt, QByteArray* response) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (ok) {
        *writtenAt = monotonicNs();
        ok = ::write(fd, request.constData(), size_t(request.size())) == ssize_t(request.size());
    }
    char buffer[1024];
    ssize_t n = 0;
    while (ok && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        response->append(buffer, n);
    ::close(fd);
    return ok && response->startsWith("HTTP/1.1 202");
}

// The HTTP request that posts `event` to the bridge's /v1/events with the bearer `token`.
inline QByteArray eventPostRequest(const QString& token, const AgentEvent& event) {
    const QByteArray body = QByteArray::fromStdString(event.toJson().dump());
    return "POST /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token.toUtf8() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// The hook event the load-driving benchmarks post: work progressing in one of ten sessions, titled
// "e<index>" so that the model's side can tell which post it shows.
inline QByteArray progressEventRequest(const QString& token, int index) {
    AgentEvent event = AgentEvent::make(AgentKind::claudeCode, QStringLiteral("bench-%1").arg(index % 10),
                                        AgentEventKind::workProgressed);
    event.title = QStringLiteral("e%1").arg(index);
    return eventPostRequest(token, event);
}

// The value at quantile `p` (0 to 1) of `values`, by nearest rank; 0 for none.
template <typename T> double percentile(std::vector<T> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))]);
}

// A loopback port nothing listens on right now.
inline quint16 freeLoopbackPort() {
    QTcpServer probe;
    return probe.listen(QHostAddress(QHostAddress::LocalHost), 0) ? probe.serverPort() : 0;
}

// A coordinator's options for a benchmark: a free port, folders inside `dir`, Codex left out and
// notifications dropped.
inline AppCoordinatorOptions benchCoordinatorOptions(const QTemporaryDir& dir) {
    AppCoordinatorOptions options;
    options.port = freeLoopbackPort();
    options.supportFolder = dir.filePath(QStringLiteral("support"));
    options.homeFolder = dir.filePath(QStringLiteral("home"));
    options.startCodex = false;
    options.makeNotificationSender = [] { return std::make_unique<NoNotifications>(); };
    return options;
}

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them ("?" where it cannot be
// read): a figure means little without the load it was taken under.
inline QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '))
                                          : QStringLiteral("?");
}

} // namespace quorrel::bench
