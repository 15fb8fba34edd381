#pragma once

#include "platform/notify/Notifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QDBusPendingCall;

// Notifications through the desktop's own notification service (org.freedesktop.Notifications on
// the session bus). Nothing here waits on the bus: the constructor does not touch it, and every
// call is asynchronous. Without a bus or a service, or when the service refuses, nothing is shown
// and the cause goes to the platform log, once for each kind of failure.
class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    void notify(const QString& summary, const QString& body) override;

    // Whether a notification is on its way to the desktop: sent, and the service's answer not yet
    // in.
    bool answerPending() const { return m_answerPending; }

private:
    struct Message {
        QString summary;
        QString body;
    };

    void send(const Message& message);
    void onAnswer(const QDBusPendingCall& call);
    void logOnce(const QString& kind, const QString& reason);

    QDBusConnection m_bus;
    // The service's id of the notification shown last, which the next one replaces; 0 for none.
    uint m_shownId = 0;
    bool m_answerPending = false;
    // What notify() was given while an answer was pending: sent with the id that answer brings,
    // so that it replaces rather than stands beside. Only the newest, as it would replace the rest.
    std::optional<Message> m_next;
    QSet<QString> m_loggedFailures;
    // Parent of the calls under way and context of their answers. Declared last, so destroyed
    // first: no answer reaches a notifier being destroyed.
    QObject m_calls;
};
