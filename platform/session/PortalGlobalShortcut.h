#pragma once

#include "platform/session/GlobalShortcut.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

class PortalWatch;
class QDBusObjectPath;

// The key through the desktop portal's GlobalShortcuts (org.freedesktop.portal.GlobalShortcuts on
// the session bus), as a program gets one on Wayland: a session of its own, one shortcut bound in
// it with the key as its preferred trigger, and the portal's Activated signal for that shortcut
// and session as the press. The desktop decides the key in the end (KDE asks the user, and may
// give another key or none). Every call is asynchronous: the GUI thread never waits on the portal.
// Where the desktop has no such portal, refuses the session or the user declines the shortcut,
// there is none: said once in the log, and nothing else changes.
class PortalGlobalShortcut : public GlobalShortcut {
    Q_OBJECT

public:
    enum class State {
        Idle, // no key asked for, or given back
        Asking, // the portal has not answered yet
        Bound, // the portal's Activated signals for it are pressed()
        None, // the portal gave none, or took it back
    };

    explicit PortalGlobalShortcut(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    // Asks the portal for the key; true where it was asked, the answer to come (State, and a log
    // line where it is none). An empty key gives back the one taken before and asks for nothing.
    bool take(const QKeySequence& key) override;
    State state() const { return m_state; }

private slots:
    // Named for the D-Bus signal it receives, which finds it by signature.
    void onActivated(const QDBusObjectPath& session, const QString& shortcutId,
        qulonglong timestampMs, const QVariantMap& options);

private:
    enum class Step { Idle, Version, CreateSession, Bind, Bound };

    void readVersion();
    void createSession();
    void bind();
    // Calls a GlobalShortcuts method whose result comes as a Response on a request object.
    void callWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options);
    void onResponse(uint response, const QVariantMap& results);
    void onSessionClosed();
    // Closes the session, if one is open, and forgets a question that runs.
    void release();
    // Logs why there is no shortcut, once, and gives up.
    void none(const QString& why);
    QString nextToken();

    QDBusConnection m_bus;
    PortalWatch* m_watch; // a child: the request in flight, and the session
    Step m_step = Step::Idle;
    State m_state = State::Idle;
    QString m_keyText; // the key as the settings write it, for the log
    QString m_trigger; // the key in the portal's words
    QString m_portal; // the unique bus name of the portal that answered
    int m_serial = 0; // of the tokens
    int m_attempt = 0; // one per take(): an answer to an earlier one is not this one's
};
