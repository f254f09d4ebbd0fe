// SPDX-License-Identifier: MIT
#include "app/system_notification_sender.h"

#include "app/notification_server_signals.h"
#include "app/session_bus_address.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QProcessEnvironment>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace quorrel {

// What the sender and its calls in flight share: a reply may come after the sender is gone.
struct SystemNotificationSender::State {
    struct Waiting {
        ID id = 0;
        QString title;
        QString body;
        QList<Action> actions;
    };
    // A notification posted and not yet closed; `serverID` 0 until Notify has answered.
    struct Posted {
        uint serverID = 0;
        ActionChosen chosen;
    };

    std::optional<QStringList> capabilities;
    bool asking = false;
    QList<Waiting> waiting; // posted before the capabilities were known, in order
    QHash<ID, Posted> posted;
    QHash<uint, ID> byServerID;
    ID lastID = 0;

    void ask(const std::shared_ptr<State>& self);
    void notify(const std::shared_ptr<State>& self, const Waiting& notification);
    void forget(ID id);
    static void closeOnServer(uint serverID);
};

namespace {

QDBusMessage call(const QString& method) {
    using Sender = SystemNotificationSender;
    return QDBusMessage::createMethodCall(Sender::service, Sender::path, Sender::interface, method);
}

} // namespace

bool SystemNotificationSender::sessionBusAvailable() {
    return session_bus_address::named(QProcessEnvironment::systemEnvironment());
}

SystemNotificationSender::SystemNotificationSender() : m_state(std::make_shared<State>()) {
    if (sessionBusAvailable())
        QDBusConnection::sessionBus();
}

SystemNotificationSender::~SystemNotificationSender() = default;

QString SystemNotificationSender::markupEscaped(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void SystemNotificationSender::listen() {
    if (m_signals)
        return;
    // The handlers hold the state weakly: they are gone with the sender, and the state lives on only for
    // the calls in flight.
    std::weak_ptr<State> weak = m_state;
    NotificationServerSignals::Handlers handlers;
    handlers.actionInvoked = [weak](uint serverID, const QString& key) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        const auto id = state->byServerID.constFind(serverID);
        if (id == state->byServerID.cend())
            return;
        const auto posted = state->posted.find(*id);
        if (posted == state->posted.end())
            return;
        // Taken out before it runs: the first action wins, also when the server reports another.
        const ActionChosen chosen = std::exchange(posted->chosen, {});
        if (chosen)
            chosen(key);
    };
    handlers.closed = [weak](uint serverID) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        if (const auto id = state->byServerID.constFind(serverID); id != state->byServerID.cend())
            state->forget(*id);
    };
    handlers.ownerChanged = [weak] {
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            return;
        // Another server (or none): what it can do is asked anew, and the old one's notifications are gone
        // with it.
        state->capabilities.reset();
        state->byServerID.clear();
        for (auto it = state->posted.begin(); it != state->posted.end();) {
            if (it->serverID != 0)
                it = state->posted.erase(it);
            else
                ++it;
        }
    };
    m_signals =
        std::make_unique<NotificationServerSignals>(QDBusConnection::sessionBus(), std::move(handlers));
}

SystemNotificationSender::ID SystemNotificationSender::post(const QString& title, const QString& body,
                                                            const QList<Action>& actions,
                                                            ActionChosen chosen) {
    const ID id = ++m_state->lastID;
    if (!sessionBusAvailable() || !QDBusConnection::sessionBus().isConnected())
        return id;
    listen();
    m_state->posted.insert(id, State::Posted{0, std::move(chosen)});
    const State::Waiting notification{id, title, body, actions};
    if (m_state->capabilities) {
        m_state->notify(m_state, notification);
        return id;
    }
    m_state->waiting.append(notification);
    m_state->ask(m_state);
    return id;
}

void SystemNotificationSender::close(ID id) {
    const auto posted = m_state->posted.constFind(id);
    if (posted == m_state->posted.cend())
        return;
    const uint serverID = posted->serverID;
    m_state->forget(id);
    m_state->waiting.removeIf([id](const State::Waiting& waiting) { return waiting.id == id; });
    // Still on its way when serverID is 0: Notify's answer finds it forgotten and closes it then.
    if (serverID != 0)
        State::closeOnServer(serverID);
}

void SystemNotificationSender::State::ask(const std::shared_ptr<State>& self) {
    if (asking)
        return;
    asking = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [self](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         self->asking = false;
                         const QDBusPendingReply<QStringList> reply = *answered;
                         const QList<Waiting> queued = std::exchange(self->waiting, {});
                         if (reply.isError()) {
                             // No answer means no server, and then there is nobody to notify either.
                             for (const Waiting& notification : queued)
                                 self->forget(notification.id);
                             return;
                         }
                         self->capabilities = reply.value();
                         for (const Waiting& notification : queued)
                             self->notify(self, notification);
                     });
}

void SystemNotificationSender::State::notify(const std::shared_ptr<State>& self,
                                             const Waiting& notification) {
    // A server that reads markup in bodies would draw an agent's "<img src=...>" or follow its "<a href>".
    const bool markup = capabilities->contains(QStringLiteral("body-markup"));
    QStringList actions;
    if (capabilities->contains(QStringLiteral("actions"))) {
        for (const Action& action : notification.actions)
            actions << action.key << action.label;
    }
    QDBusMessage message = call(QStringLiteral("Notify"));
    message << QStringLiteral("Quorrel") // app_name
            << uint(0)                   // replaces_id: a new notification
            << QString()                 // app_icon
            << notification.title << (markup ? markupEscaped(notification.body) : notification.body)
            << actions << QVariantMap() // hints
            << qint32(-1);              // expire_timeout: the server's default
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [self, id = notification.id](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         const QDBusPendingReply<uint> reply = *answered;
                         const auto entry = self->posted.find(id);
                         if (reply.isError()) {
                             self->forget(id);
                             return;
                         }
                         if (entry == self->posted.end()) {
                             // Closed while on its way.
                             closeOnServer(reply.value());
                             return;
                         }
                         entry->serverID = reply.value();
                         self->byServerID.insert(reply.value(), id);
                     });
}

void SystemNotificationSender::State::forget(ID id) {
    const auto entry = posted.constFind(id);
    if (entry == posted.cend())
        return;
    if (entry->serverID != 0)
        byServerID.remove(entry->serverID);
    posted.erase(entry);
}

void SystemNotificationSender::State::closeOnServer(uint serverID) {
    QDBusMessage message = call(QStringLiteral("CloseNotification"));
    message << serverID;
    QDBusConnection::sessionBus().asyncCall(message);
}

} // namespace quorrel
