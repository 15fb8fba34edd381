#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>

// logind on a bus of the test's own that stands for the system bus, as far as one session's lock
// goes: the manager finds the session (GetSession by its id, GetSessionByPID for any process), the
// session tells its LockedHint (Properties.Get, PropertiesChanged) and says Lock and Unlock.
class FakeLogind : public QDBusVirtualObject {
    Q_OBJECT

public:
    static inline const QString kSessionPath
        = QStringLiteral("/org/freedesktop/login1/session/_37");

    FakeLogind(const QString& busAddress, const QString& sessionId, bool lockedHint = false);
    ~FakeLogind() override;
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool registered() const { return m_registered; }
    // Sets LockedHint and says so in PropertiesChanged (or, with invalidate, only that it changed).
    void setLockedHint(bool locked, bool invalidate = false);
    // The Lock and Unlock signals, which ask the session's locker to act.
    void sendLock();
    void sendUnlock();
    // The manager's calls, as "GetSession c7" or "GetSessionByPID".
    QStringList calls;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void sendSessionSignal(const QString& name);

    QString m_sessionId;
    bool m_lockedHint;
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
};
