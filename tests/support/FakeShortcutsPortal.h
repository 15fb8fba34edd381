#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <mutex>

// The desktop portal's GlobalShortcuts interface (org.freedesktop.portal.Desktop on
// /org/freedesktop/portal/desktop) on a session bus of the test's own, on a connection of its own:
// CreateSession and BindShortcuts answered through a Request's Response, as a real portal answers,
// with switches for the ways a desktop refuses; Activated and Deactivated sent when the test
// presses the key, and the session closed when the test says so.
class FakeShortcutsPortal : public QDBusVirtualObject {
    Q_OBJECT

public:
    // How to answer; read when each call comes.
    struct Answers {
        bool offersInterface = true; // false: a portal without GlobalShortcuts
        uint version = 1;
        bool refuseCreateCall = false; // CreateSession fails at once with an error
        uint createResponse = 0; // 2: the desktop ends the request
        uint bindResponse = 0; // 1: the user cancelled
        bool bindKeepsNone = false; // BindShortcuts succeeds with no shortcut bound
    };
    // One shortcut of a BindShortcuts call.
    struct Binding {
        QString session;
        QString id;
        QVariantMap properties;
    };

    explicit FakeShortcutsPortal(const QString& busAddress);
    FakeShortcutsPortal(const QString& busAddress, const Answers& answers);
    ~FakeShortcutsPortal() override;
    FakeShortcutsPortal(const FakeShortcutsPortal&) = delete;
    FakeShortcutsPortal& operator=(const FakeShortcutsPortal&) = delete;

    bool registered() const { return m_registered; }

    // What the caller did: the methods called, in order ("Close" for a session closed).
    QStringList calls() const;
    QList<Binding> bindings() const;
    QString session() const; // the newest session's path, empty before one
    QString sessionToken() const; // the session_handle_token the caller chose

    // Presses (Activated) or releases (Deactivated) a shortcut of a session.
    void send(const QString& signal, const QString& session, const QString& id);
    // Ends the session from the desktop's side.
    void closeSession();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    // Replies with the request's path and then says its Response.
    void respond(const QDBusMessage& call, const QDBusConnection& connection, uint response,
        const QVariantMap& results);

    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;

    // Qt may hand calls to the object on its D-Bus thread.
    mutable std::mutex m_mutex;
    Answers m_answers;
    QStringList m_calls;
    QList<Binding> m_bindings;
    QString m_session;
    QString m_sessionToken;
};
