#include "platform/session/GlobalShortcut.h"

#include "platform/session/NoGlobalShortcut.h"
#include "platform/session/PortalGlobalShortcut.h"
#include "platform/session/X11GlobalShortcut.h"

#include <QDBusConnection>

std::unique_ptr<GlobalShortcut> GlobalShortcut::forPlatform(const QString& platformName)
{
    if (platformName == QLatin1String("xcb"))
        return std::make_unique<X11GlobalShortcut>();
    // A Wayland program cannot take a key for itself: the desktop's portal binds it, where the
    // desktop has one.
    if (platformName.startsWith(QLatin1String("wayland")))
        return std::make_unique<PortalGlobalShortcut>(QDBusConnection::sessionBus());
    return std::make_unique<NoGlobalShortcut>(
        QStringLiteral("the display system '%1' has none").arg(platformName));
}
