#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification service, as far as showing a notification goes, on a bus connection
// of its own. It records every Notify and answers as a real service does: a new id for a new
// notification, the replaced one's id for a replacement. It answers from the thread that made it,
// so a call to it stays unanswered until that thread runs its event loop.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint answeredId = 0; // 0: refused
    };

    explicit FakeNotificationServer(const QString& busAddress);
    ~FakeNotificationServer() override;
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    bool registered() const { return m_registered; }
    // Answers every Notify from now on with this D-Bus error, or shows again when empty.
    void refuseWith(const QString& errorName) { m_refusal = errorName; }

    QList<Call> calls;

public slots:
    // Named as on the bus, where the caller finds it.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
        const QString& summary, const QString& body, const QStringList& actions,
        const QVariantMap& hints, int expireTimeout);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    QString m_refusal;
    uint m_lastId = 0;
};
