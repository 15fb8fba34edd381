#include "FakeScreenSaver.h"

#include <QDBusMessage>

#include <atomic>

FakeScreenSaver::FakeScreenSaver(const QString& busAddress, Flavour flavour, bool active)
    : m_flavour(flavour)
    , m_active(active)
    , m_connectionName([] {
        static std::atomic<int> serial { 0 };
        return QStringLiteral("fake-screensaver-%1").arg(++serial);
    }())
    , m_bus(QDBusConnection::connectToBus(busAddress, m_connectionName))
{
    m_registered = m_bus.isConnected();
    for (const QString& path : paths())
        m_registered = m_registered && m_bus.registerVirtualObject(path, this);
    m_registered = m_registered && m_bus.registerService(service());
}

FakeScreenSaver::~FakeScreenSaver()
{
    m_bus.unregisterService(service());
    for (const QString& path : paths())
        m_bus.unregisterObject(path);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

QString FakeScreenSaver::service() const
{
    return m_flavour == Flavour::Gnome ? QStringLiteral("org.gnome.ScreenSaver")
                                       : QStringLiteral("org.freedesktop.ScreenSaver");
}

QString FakeScreenSaver::interface() const { return service(); }

QStringList FakeScreenSaver::paths() const
{
    if (m_flavour == Flavour::Gnome)
        return { QStringLiteral("/org/gnome/ScreenSaver") };
    return { QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver") };
}

void FakeScreenSaver::setActive(bool active, const QString& path)
{
    m_active = active;
    QDBusMessage signal = QDBusMessage::createSignal(
        path.isEmpty() ? paths().constFirst() : path, interface(), QStringLiteral("ActiveChanged"));
    signal << active;
    m_bus.send(signal);
}

QString FakeScreenSaver::introspect(const QString&) const
{
    return QStringLiteral("<interface name=\"%1\"><method name=\"GetActive\"><arg type=\"b\" "
                          "direction=\"out\"/></method><signal name=\"ActiveChanged\"><arg "
                          "type=\"b\"/></signal></interface>")
        .arg(interface());
}

bool FakeScreenSaver::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.interface() != interface() || message.member() != QLatin1String("GetActive"))
        return false;
    ++m_getActiveCalls;
    connection.send(message.createReply(m_active));
    return true;
}
