#include "FakeNotificationServer.h"

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

FakeNotificationServer::FakeNotificationServer(const QString& busAddress)
    : m_connectionName([] {
        static std::atomic<int> serial { 0 };
        return QStringLiteral("fake-notifications-%1").arg(++serial);
    }())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    m_registered = m_bus.isConnected()
        && m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)
        && m_bus.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
    const QString& summary, const QString& body, const QStringList& actions,
    const QVariantMap& hints, int expireTimeout)
{
    uint id = 0;
    if (!m_refusal.isEmpty())
        sendErrorReply(m_refusal, QStringLiteral("refused by the test"));
    else
        id = replacesId != 0 ? replacesId : ++m_lastId;
    calls.append(
        { appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id });
    return id;
}
