#include "FakeStatusNotifierWatcher.h"

#include <QDBusMessage>

#include <atomic>

namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const QString& busAddress)
    : m_connectionName([] {
        static std::atomic<int> serial { 0 };
        return QStringLiteral("fake-tray-watcher-%1").arg(++serial);
    }())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    m_registered = m_bus.isConnected()
        && m_bus.registerObject(kPath, this,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                | QDBusConnection::ExportAllProperties)
        && m_bus.registerService(kService);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    // An item gives its bus name, or only its path (then it is the caller's): either way the
    // item is the caller's.
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    m_items.append(name);
    emit StatusNotifierItemRegistered(name);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&)
{
    emit StatusNotifierHostRegistered();
}
