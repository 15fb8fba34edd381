/*
 * Finds out whether the desktop has a tray now, and says when a StatusNotifierItem host comes
 * later. present() asks two ways in turn. First it reads the session bus watcher's
 * IsStatusNotifierHostRegistered property. Then, on xcb only, it checks whether the X server's
 * tray selection has an owner. The constructor listens both for the watcher service appearing and
 * for its host-registered signal. Both lead to hostRegistered, which asks the bus again before
 * emitting arrived.
 */
#include "platform/session/TrayHost.h"

#include "platform/PlatformLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// A panel answers at once; one that does not is no tray to wait for at start-up.
constexpr int kAnswerMs = 1000;

} // namespace

TrayHost::TrayHost(const QString& platformName, QObject* parent)
    : QObject(parent)
    , m_platformName(platformName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is watched and arrived never comes, though present() may still
    // find an XEmbed tray.
    if (!bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(
        kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    // A watcher that starts after the program counts only once it reports a host, so this path
    // also asks the property before emitting.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHost::watcherRegistered);
    // A watcher that has no host yet says when one registers.
    bus.connect(kWatcherService, kWatcherPath, kWatcherService,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
}

bool TrayHost::present() const { return statusNotifierHost() || xembedTray(); }

bool TrayHost::statusNotifierHost() const
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService).value())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Blocks the calling thread for at most kAnswerMs.
    const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcPlatform) << "tray: the StatusNotifierWatcher does not answer"
                            << reply.errorMessage();
        return false;
    }
    // The Properties Get reply wraps the value in a D-Bus variant, which is unwrapped before
    // reading it as a boolean.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool TrayHost::xembedTray() const
{
    if (m_platformName != QLatin1String("xcb"))
        return false;
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        // The selection is named after the screen number that xcb_connect filled in from DISPLAY,
        // so screen 0 gives _NET_SYSTEM_TRAY_S0.
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection,
                xcb_intern_atom(connection, 1, std::uint16_t(name.size()), name.constData()),
                nullptr),
            &std::free);
        // only_if_exists is set, so a name never interned on this server comes back as
        // XCB_ATOM_NONE rather than being created.
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
                xcb_get_selection_owner_reply(
                    connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
                &std::free);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
        }
    }
    // Called on a failed connection too, since xcb_connect returns an object that must be freed
    // either way.
    xcb_disconnect(connection);
    return owned;
}

void TrayHost::watcherRegistered() { hostRegistered(); }

void TrayHost::hostRegistered()
{
    // m_arrived keeps arrived to one emission, though both the watcher's registration and every
    // host registration call here.
    if (m_arrived || !statusNotifierHost())
        return;
    m_arrived = true;
    emit arrived();
}
