#include "platform/session/DBusSessionLock.h"

#include "platform/PlatformLog.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <unistd.h>

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogindSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLockedHint = QStringLiteral("LockedHint");

struct ScreenSaver {
    QString service;
    QString path;
    QString interface;
};
const ScreenSaver kScreenSavers[] = {
    { QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver") },
    { QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver") },
    { QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
        QStringLiteral("org.gnome.ScreenSaver") },
};

} // namespace

DBusSessionLock::DBusSessionLock(const QDBusConnection& systemBus,
    const QDBusConnection& sessionBus, const QString& logindSession, QObject* parent)
    : SessionLock(parent)
    , m_systemBus(systemBus)
    , m_sessionBus(sessionBus)
{
    // Asked without waiting: a service that hangs does not hold the start-up. The answers come
    // long before a recording's first tick, which is 300 ms after its start.
    watchLogind(logindSession);
    watchScreenSavers();
    if (m_questions == 0)
        noneAnswered();
}

void DBusSessionLock::ask(const QDBusConnection& bus, const QDBusMessage& question,
    const std::function<void(const QDBusMessage&)>& answered)
{
    ++m_questions;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(question), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
        [this, answered](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            const QDBusMessage reply = call->reply();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                m_answered = true;
                answered(reply);
            } else {
                qCDebug(lcPlatform)
                    << "no answer about the session's lock:" << reply.errorMessage();
            }
            if (--m_questions == 0 && !m_answered)
                noneAnswered();
        });
}

void DBusSessionLock::noneAnswered()
{
    qCInfo(lcPlatform) << "no session lock service answered (logind, org.freedesktop.ScreenSaver, "
                          "org.gnome.ScreenSaver): recording goes on while the session is locked, "
                          "unless one of them speaks later";
}

void DBusSessionLock::watchLogind(const QString& logindSession)
{
    if (!m_systemBus.isConnected())
        return;
    QDBusMessage find = QDBusMessage::createMethodCall(kLogind, kLogindPath, kLogindManager,
        logindSession.isEmpty() ? QStringLiteral("GetSessionByPID") : QStringLiteral("GetSession"));
    if (logindSession.isEmpty())
        find << uint(::getpid());
    else
        find << logindSession;
    ask(m_systemBus, find, [this](const QDBusMessage& found) {
        m_sessionPath = found.arguments().constFirst().value<QDBusObjectPath>().path();
        if (m_sessionPath.isEmpty())
            return;
        // Watched before it is read, so that no change falls in between.
        m_systemBus.connect(kLogind, m_sessionPath, kProperties,
            QStringLiteral("PropertiesChanged"), this,
            SLOT(logindPropertiesChanged(QString, QVariantMap, QStringList)));
        m_systemBus.connect(kLogind, m_sessionPath, kLogindSession, QStringLiteral("Lock"), this,
            SLOT(logindLock()));
        m_systemBus.connect(kLogind, m_sessionPath, kLogindSession, QStringLiteral("Unlock"), this,
            SLOT(logindUnlock()));
        readLockedHint(false);
    });
}

void DBusSessionLock::readLockedHint(bool changed)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kLogind, m_sessionPath, kProperties, QStringLiteral("Get"));
    get << kLogindSession << kLockedHint;
    ask(m_systemBus, get, [this, changed](const QDBusMessage& reply) {
        const bool locked = reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        // At the start, an answer that the session is unlocked does not undo what another
        // service said meanwhile; a change is the latest news.
        if (changed || locked)
            setLocked(locked);
    });
}

void DBusSessionLock::watchScreenSavers()
{
    if (!m_sessionBus.isConnected())
        return;
    for (const ScreenSaver& saver : kScreenSavers) {
        m_sessionBus.connect(saver.service, saver.path, saver.interface,
            QStringLiteral("ActiveChanged"), this, SLOT(screenSaverActiveChanged(bool)));
        ask(m_sessionBus,
            QDBusMessage::createMethodCall(
                saver.service, saver.path, saver.interface, QStringLiteral("GetActive")),
            [this](const QDBusMessage& reply) {
                if (reply.arguments().constFirst().toBool())
                    setLocked(true);
            });
    }
}

void DBusSessionLock::logindPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != kLogindSession)
        return;
    if (const auto hint = changed.constFind(kLockedHint); hint != changed.constEnd())
        setLocked(hint->toBool());
    else if (invalidated.contains(kLockedHint))
        readLockedHint(true);
}

void DBusSessionLock::logindLock() { setLocked(true); }

void DBusSessionLock::logindUnlock() { setLocked(false); }

void DBusSessionLock::screenSaverActiveChanged(bool active) { setLocked(active); }

void DBusSessionLock::setLocked(bool locked)
{
    if (locked == m_locked)
        return;
    m_locked = locked;
    qCInfo(lcPlatform) << (locked ? "the session is locked: recording pauses"
                                  : "the session is unlocked: recording goes on");
    emit lockedChanged(locked);
}
