// SPDX-License-Identifier: MIT
#pragma once

// Helpers shared by the application tests: a loopback HTTP exchange driven by the test's event loop and a
// recording notification sender (the free port comes from tests/support).

#include "app/notification_sending.h"
#include "support/free_port.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <sys/socket.h>

namespace quorrel::testing {

// One request on its own connection; the response is collected as it arrives while the test's event loop
// runs.
class HttpExchange : public QObject {
public:
    // `extraHeaders`: whole header lines, each ending in CR LF.
    HttpExchange(quint16 port, const QByteArray& method, const QByteArray& path, const QByteArray& body,
                 const QString& token = {}, const QByteArray& extraHeaders = {}) {
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
        if (!token.isEmpty())
            request += "Authorization: Bearer " + token.toUtf8() + "\r\n";
        if (!body.isEmpty() || method == "POST")
            request +=
                "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n";
        request += "\r\n" + body;
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_response += m_socket.readAll(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
            if (m_socket.isOpen())
                m_response += m_socket.readAll();
            m_finished = true;
        });
        connect(&m_socket, &QTcpSocket::connected, this, [this, request] { m_socket.write(request); });
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    bool waitForResponse(int ms = 5000) {
        return QTest::qWaitFor([this] { return m_finished; }, ms);
    }
    bool isFinished() const { return m_finished; }
    const QByteArray& response() const { return m_response; }
    int status() const { return m_response.startsWith("HTTP/1.1 ") ? m_response.mid(9, 3).toInt() : 0; }
    QByteArray body() const {
        const qsizetype at = m_response.indexOf("\r\n\r\n");
        return at < 0 ? QByteArray() : m_response.mid(at + 4);
    }
    // Bytes the kernel already holds for us, without reading them: what had been sent by now.
    qsizetype bytesWaitingInKernel() const {
        char buffer[4096];
        const ssize_t n =
            ::recv(int(m_socket.socketDescriptor()), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        return n < 0 ? 0 : qsizetype(n);
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_response;
    bool m_finished = false;
};

// Records what would have been posted; shared so the test can read it after handing the sender over.
struct RecordedNotifications {
    QMutex mutex;
    QList<QStringList> posts;                          // title, body
    QList<QList<NotificationSending::Action>> actions; // of each post
    QList<NotificationSending::ActionChosen> chosen;   // of each post; run on the sender's thread only
    QList<NotificationSending::ID> closed;             // the posts closed, as post numbers from 1

    QList<QStringList> snapshot() {
        QMutexLocker lock(&mutex);
        return posts;
    }
};

class RecordingSender : public NotificationSending {
public:
    explicit RecordingSender(std::shared_ptr<RecordedNotifications> record) : m_record(std::move(record)) {}
    ID post(const QString& title, const QString& body, const QList<Action>& actions,
            ActionChosen chosen) override {
        QMutexLocker lock(&m_record->mutex);
        m_record->posts.append({title, body});
        m_record->actions.append(actions);
        m_record->chosen.append(std::move(chosen));
        return ID(m_record->posts.size());
    }
    void close(ID id) override {
        QMutexLocker lock(&m_record->mutex);
        m_record->closed.append(id);
    }

private:
    std::shared_ptr<RecordedNotifications> m_record;
};

} // namespace quorrel::testing
