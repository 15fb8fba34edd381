#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// A session bus of the test's own: no service on it but what the test puts there.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool start();
    QDBusConnection connection() const;
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// The desktop portal's ScreenCast interface, as far as the handshake goes, with switches for the
// ways a real portal refuses.
class FakePortal : public QDBusVirtualObject {
    Q_OBJECT

public:
    static constexpr quint32 kNode = 57;

    explicit FakePortal(QDBusConnection bus);
    ~FakePortal() override;

    bool registered() const { return m_registered; }
    // Ends the open session from the portal's side, as when the user revokes the cast.
    void closeSession();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // What the caller did, and how to answer.
    QStringList calls;
    QVariantMap selectOptions;
    int closedSessions = 0;
    bool refuseTokens = false; // SelectSources with a restore token fails at once
    uint startResponse = 0; // 1: the user cancelled
    QString issueToken = QStringLiteral("fake-token");
    int responseDelayMs = 10; // from the call's reply to the request's Response
    QString lastRequest; // the object path of the newest request
    const QString& session() const { return m_session; }

private:
    void respond(const QDBusMessage& call, const QDBusConnection& connection,
        const QString& handleToken, uint response, const QVariantMap& results);

    QDBusConnection m_bus;
    bool m_registered = false;
    QString m_session;
    int m_serial = 0;
};
