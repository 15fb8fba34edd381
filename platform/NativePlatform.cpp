#include "platform/NativePlatform.h"

#include "platform/NullScreenGrabber.h"
#include "platform/PlatformLog.h"
#include "platform/PortalScreenGrabber.h"
#include "platform/X11ScreenGrabber.h"

#include <QGuiApplication>

namespace {

// On a Wayland session the X server, if there is one, is XWayland, which sees no native window:
// such a session captures through the portal even when the program runs as an X11 client.
bool waylandSession(const QString& platform)
{
    return platform.startsWith(QLatin1String("wayland"))
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

std::unique_ptr<ScreenGrabber> createScreenGrabber()
{
    const QString platform = QGuiApplication::platformName();
    if (waylandSession(platform)) {
        qCDebug(lcPlatform) << "capturing through the screen-cast portal";
        return std::make_unique<PortalScreenGrabber>(
            RestoreTokenStore(RestoreTokenStore::defaultPath()));
    }
    if (platform == QLatin1String("xcb"))
        return std::make_unique<X11ScreenGrabber>();
    qCDebug(lcPlatform) << "no screen capture for the" << platform << "platform";
    return std::make_unique<NullScreenGrabber>();
}

} // namespace

NativePlatform::NativePlatform(const QString& homeDirectory)
    : m_paths(homeDirectory)
    , m_files(m_paths)
    , m_finder(m_paths)
    , m_converter(m_paths)
    , m_grabber(createScreenGrabber())
{
}

NativePlatform::~NativePlatform() = default;

PlatformServices NativePlatform::services()
{
    return { *m_grabber, m_converter, m_files, m_finder, m_decoder };
}
