#pragma once

#include "platform/capture/portal/RestoreTokenStore.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class PortalWatch;
class QDBusPendingCall;

// The handshake with the desktop portal's ScreenCast interface over the session bus: a session,
// one monitor as its source (persisted with a restore token), the cast started, and a PipeWire
// remote opened. Every call is asynchronous; the result arrives as ready(), tokenKept() or
// failed().
class PortalScreenCast : public QObject {
    Q_OBJECT

public:
    enum class Purpose {
        Record, // the whole handshake, up to the PipeWire remote
        KeepToken, // only the user's answer: the restore token is stored and the session closed
    };

    PortalScreenCast(
        const RestoreTokenStore& tokens, QDBusConnection bus, QObject* parent = nullptr);
    ~PortalScreenCast() override;

    // Begins the handshake; while one runs, only its purpose changes. An open session is closed
    // first.
    void start(Purpose purpose = Purpose::Record);
    // Closes the session, if one is open, and ends a handshake that runs.
    void close();
    bool running() const { return m_step != Step::Idle && m_step != Step::Open; }
    bool open() const { return m_step == Step::Open; }

signals:
    // fd: a PipeWire remote that the receiver owns; node: the stream's PipeWire node.
    void ready(int fd, quint32 node);
    // For Purpose::KeepToken: the user answered, the token is stored and the session closed.
    void tokenKept();
    void failed(const QString& reason);
    // The portal ended the session (the user revoked it, the compositor went away).
    void closed();
    // The sources are chosen with no restore token to offer: the portal may ask the user.
    void mayAskUser();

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
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed();
    QString nextToken();

    const RestoreTokenStore& m_tokens;
    QDBusConnection m_bus;
    PortalWatch* m_watch; // a child: the request in flight, and the session
    Step m_step = Step::Idle;
    Purpose m_purpose = Purpose::Record;
    uint m_version = 0;
    uint m_cursorMode = 0;
    bool m_offeredToken = false;
    quint32 m_node = 0;
    int m_serial = 0;
};
