#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

// What a conversation with the desktop portal listens to, whatever its interface: the Response of
// the request it waits on, and the Closed signal of its open session, each taken only from one
// sender (another client of the session bus could otherwise answer a request in the portal's
// place, or close the session).
class PortalWatch : public QObject {
    Q_OBJECT

public:
    explicit PortalWatch(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalWatch() override;

    // The portal's name, or the unique name of the process that answered; for what is watched
    // from now on.
    void setSender(const QString& sender) { m_sender = sender; }
    const QString& requestPath() const { return m_requestPath; }
    const QString& sessionPath() const { return m_sessionPath; }

    // One request at a time: watching another stops watching the one before.
    void watchRequest(const QString& path);
    void unwatchRequest();
    // The session's path (empty: none), and its Closed signal while it is open.
    void watchSession(const QString& path);
    void unwatchSession();
    // Asks the portal to close the session, if there is one, and stops watching it.
    void closeSession();

signals:
    void response(uint response, const QVariantMap& results);
    // The portal ended the session; it is no longer watched.
    void sessionClosed();

private slots:
    // Named for the D-Bus signals they receive, which find them by signature.
    void onResponse(uint response, const QVariantMap& results);
    void onClosed(const QVariantMap& details);

private:
    QDBusConnection m_bus;
    QString m_sender;
    QString m_requestPath;
    QString m_requestSender; // as connected, to disconnect the same
    QString m_sessionPath;
    QString m_sessionSender;
};
