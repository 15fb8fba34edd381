#include "platform/session/GlobalShortcut.h"

#include "platform/session/NoGlobalShortcut.h"
#include "platform/session/X11GlobalShortcut.h"

std::unique_ptr<GlobalShortcut> GlobalShortcut::forPlatform(const QString& platformName)
{
    if (platformName == QLatin1String("xcb"))
        return std::make_unique<X11GlobalShortcut>();
    if (platformName.startsWith(QLatin1String("wayland")))
        return std::make_unique<NoGlobalShortcut>(QStringLiteral(
            "on Wayland a program cannot take a key for itself, and the desktop's GlobalShortcuts "
            "portal is not used: 按钮1 and the tray's menu start and stop it"));
    return std::make_unique<NoGlobalShortcut>(
        QStringLiteral("the display system '%1' has none").arg(platformName));
}
