#include "platform/WaylandDecorations.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstring>

#include <wayland-client.h>

namespace {

void onGlobal(void* data, wl_registry* /*registry*/, std::uint32_t /*name*/, const char* interface,
    std::uint32_t /*version*/)
{
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
        *static_cast<bool*>(data) = true;
}

void onGlobalRemove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) { }

const wl_registry_listener kRegistryListener { &onGlobal, &onGlobalRemove };

} // namespace

bool compositorDrawsWindowFrames()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return false;
    bool offered = false;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &offered);
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return answered && offered;
}

void leaveWindowFramesToTheCompositor()
{
    if (qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION"))
        return;
    // A connection handed over in WAYLAND_SOCKET can be taken once only: it is Qt's.
    if (qEnvironmentVariableIsSet("WAYLAND_SOCKET"))
        return;
    if (compositorDrawsWindowFrames())
        qputenv("QT_WAYLAND_DISABLE_WINDOWDECORATION", QByteArrayLiteral("1"));
}
