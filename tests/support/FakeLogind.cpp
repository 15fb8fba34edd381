#include "FakeLogind.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

FakeLogind::FakeLogind(const QString& busAddress, const QString& sessionId, bool lockedHint)
    : m_sessionId(sessionId)
    , m_lockedHint(lockedHint)
    , m_connectionName([] {
        static std::atomic<int> serial { 0 };
        return QStringLiteral("fake-logind-%1").arg(++serial);
    }())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    m_registered = m_bus.isConnected()
        && m_bus.registerVirtualObject(kManagerPath, this, QDBusConnection::SubPath)
        && m_bus.registerService(kService);
}

FakeLogind::~FakeLogind()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeLogind::setLockedHint(bool locked, bool invalidate)
{
    m_lockedHint = locked;
    QDBusMessage signal = QDBusMessage::createSignal(
        kSessionPath, kProperties, QStringLiteral("PropertiesChanged"));
    QVariantMap changed;
    QStringList invalidated;
    if (invalidate)
        invalidated << QStringLiteral("LockedHint");
    else
        changed.insert(QStringLiteral("LockedHint"), locked);
    signal << kSession << changed << invalidated;
    m_bus.send(signal);
}

void FakeLogind::sendLock() { sendSessionSignal(QStringLiteral("Lock")); }

void FakeLogind::sendUnlock() { sendSessionSignal(QStringLiteral("Unlock")); }

void FakeLogind::sendSessionSignal(const QString& name)
{
    m_bus.send(QDBusMessage::createSignal(kSessionPath, kSession, name));
}

QString FakeLogind::introspect(const QString&) const { return {}; }

bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    if (message.path() == kManagerPath && message.interface() == kManager) {
        if (member == QLatin1String("GetSessionByPID")) {
            calls << member;
            connection.send(
                message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
            return true;
        }
        if (member == QLatin1String("GetSession")) {
            const QString id = message.arguments().value(0).toString();
            calls << member + QLatin1Char(' ') + id;
            connection.send(id == m_sessionId
                    ? message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath)))
                    : message.createErrorReply(
                        QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                        QStringLiteral("No session '%1' known").arg(id)));
            return true;
        }
        return false;
    }
    if (message.path() == kSessionPath && message.interface() == kProperties
        && member == QLatin1String("Get") && message.arguments().value(0).toString() == kSession
        && message.arguments().value(1).toString() == QLatin1String("LockedHint")) {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(m_lockedHint))));
        return true;
    }
    return false;
}
