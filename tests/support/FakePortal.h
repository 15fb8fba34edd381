#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>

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
// ways a real portal refuses or keeps the caller waiting. It answers on a bus connection and a
// thread of its own, as a real portal answers from another process: a test may block its own
// thread meanwhile.
class FakePortal {
public:
    static constexpr quint32 kNode = 57;

    // How to answer; read when each call comes.
    struct Answers {
        uint version = 4; // restore tokens came with 4
        bool refuseTokens = false; // SelectSources with a restore token fails at once
        uint startResponse = 0; // 1: the user cancelled
        bool answerStart = true; // false: Start never answers, as if the chooser stayed open
        QString issueToken = QStringLiteral("fake-token");
        int responseDelayMs = 10; // from the call's reply to the request's Response
    };

    explicit FakePortal(const QString& busAddress);
    FakePortal(const QString& busAddress, const Answers& answers);
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool registered() const { return m_registered; }
    void setAnswers(const Answers& answers);
    // Ends the open session from the portal's side, as when the user revokes the cast.
    void closeSession();

    // What the caller did.
    QStringList calls() const;
    void clearCalls();
    QVariantMap selectOptions() const; // of the newest SelectSources
    int closedSessions() const;
    QString lastRequest() const; // the object path of the newest request
    QString session() const; // the open session's path, or empty

    struct State;

private:
    class Responder;

    QString m_connectionName;
    QDBusConnection m_bus;
    std::shared_ptr<State> m_state;
    QThread m_thread;
    std::unique_ptr<Responder> m_responder;
    bool m_registered = false;
};
