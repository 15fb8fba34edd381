#include "platform/NativePlatform.h"

#include "platform/CaptureBackend.h"
#include "platform/NullScreenGrabber.h"
#include "platform/PlatformLog.h"
#include "platform/PortalScreenGrabber.h"
#include "platform/X11ScreenGrabber.h"

#include <QGuiApplication>

namespace {

std::unique_ptr<ScreenGrabber> createScreenGrabber()
{
    const QString platform = QGuiApplication::platformName();
    switch (captureBackendFor(platform, qEnvironmentVariable("WAYLAND_DISPLAY"),
        qEnvironmentVariable("XDG_SESSION_TYPE"))) {
    case CaptureBackend::Portal:
        qCDebug(lcPlatform) << "capturing through the screen-cast portal";
        return std::make_unique<PortalScreenGrabber>(
            RestoreTokenStore(RestoreTokenStore::defaultPath()));
    case CaptureBackend::X11:
        return std::make_unique<X11ScreenGrabber>();
    case CaptureBackend::None:
        break;
    }
    qCDebug(lcPlatform) << "no screen capture for the" << platform << "platform";
    return std::make_unique<NullScreenGrabber>();
}

} // namespace

NativePlatform::NativePlatform(const QString& homeDirectory)
    : m_paths(homeDirectory)
    , m_files(m_paths)
    , m_finder(m_paths)
    , m_converter(m_files)
    , m_grabber(createScreenGrabber())
{
}

NativePlatform::~NativePlatform() = default;

PlatformServices NativePlatform::services()
{
    return { *m_grabber, m_converter, m_files, m_finder, m_decoder };
}
