#pragma once

#include "platform/capture/portal/RestoreTokenStore.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCall;

// The handshake with the desktop portal's ScreenCast interface over the session bus: a session,
// one monitor as its source (persisted with a restore token), the cast started, and a PipeWire
// remote opened. Every call is asynchronous, so the windows go on answering meanwhile; the result
// arrives as ready() or failed().
class PortalScreenCast : public QObject {
    Q_OBJECT

public:
    PortalScreenCast(
        const RestoreTokenStore& tokens, QDBusConnection bus, QObject* parent = nullptr);
    ~PortalScreenCast() override;

    // Begins the handshake; does nothing while one runs. An open session is closed first.
    void start();
    // Closes the session, if one is open.
    void close();
    bool running() const { return m_step != Step::Idle && m_step != Step::Open; }

signals:
    // fd: a PipeWire remote that the receiver owns; node: the stream's PipeWire node.
    void ready(int fd, quint32 node);
    void failed(const QString& reason);
    // The portal ended the session (the user revoked it, the compositor went away).
    void closed();

private slots:
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed(const QVariantMap& details);

private:
    enum class Step { Idle, Properties, CreateSession, SelectSources, Start, OpenRemote, Open };

    void readProperties();
    void createSession();
    void selectSources(bool offerToken);
    void startCast();
    void openRemote();
    void fail(const QString& reason);
    // Calls a ScreenCast method whose result comes as a Response on a request object.
    void callWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options,
        void (PortalScreenCast::*onRefused)(const QString& errorName, const QString& message));
    void onCallRefused(const QString& errorName, const QString& message);
    void onSelectRefused(const QString& errorName, const QString& message);
    void watchRequest(const QString& path);
    void unwatchRequest();
    // The session's path, and its Closed signal while it is open.
    void watchSession(const QString& path);
    void unwatchSession();
    QString nextToken();

    const RestoreTokenStore& m_tokens;
    QDBusConnection m_bus;
    Step m_step = Step::Idle;
    uint m_version = 0;
    uint m_cursorMode = 0;
    bool m_offeredToken = false;
    QString m_requestPath;
    QString m_sessionPath;
    quint32 m_node = 0;
    int m_serial = 0;
};
