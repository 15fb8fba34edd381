#pragma once

#include "platform/session/SessionLock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

// The session's lock as the desktop tells it over D-Bus: logind on the system bus (the session's
// LockedHint, and its Lock and Unlock signals) and the screen savers on the session bus
// (org.freedesktop.ScreenSaver on /org/freedesktop/ScreenSaver and /ScreenSaver, as KDE and
// most lockers publish it, and org.gnome.ScreenSaver). Each is asked once at the start, without
// waiting for the answer; from then on the last news from any of them is the state, as the
// desktops tell a lock and an unlock through all the services they have. Where no bus or no
// service answers, the session is never locked: said once in the log, and nothing else stops.
class DBusSessionLock : public SessionLock {
    Q_OBJECT

public:
    // logindSession: the session's id (XDG_SESSION_ID); empty: the session of this process.
    DBusSessionLock(const QDBusConnection& systemBus, const QDBusConnection& sessionBus,
        const QString& logindSession, QObject* parent = nullptr);

    bool isLocked() const override { return m_locked; }
    // Whether any service has answered the start's questions.
    bool answered() const { return m_answered; }
    // Whether a question of the start still waits for its answer.
    bool asking() const { return m_questions > 0; }

private slots:
    // Named for the D-Bus signals they receive, which find them by signature.
    void logindPropertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void logindLock();
    void logindUnlock();
    void screenSaverActiveChanged(bool active);

private:
    void watchLogind(const QString& logindSession);
    void watchScreenSavers();
    // changed: LockedHint is known to have changed, rather than asked at the start.
    void readLockedHint(bool changed);
    void ask(const QDBusConnection& bus, const QDBusMessage& question,
        const std::function<void(const QDBusMessage&)>& answered);
    void noneAnswered();
    void setLocked(bool locked);

    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    QString m_sessionPath; // logind's object of the session, empty where unknown
    bool m_locked = false;
    bool m_answered = false;
    int m_questions = 0; // asked and not answered yet
};
