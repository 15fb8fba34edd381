#include "app/AppState.h"
#include "platform/NativePlatform.h"
#include "platform/WaylandDecorations.h"
#include "recorder/RecorderWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Keeps Qt from loading EGL for window frames the compositor draws (see there).
    leaveWindowFramesToTheCompositor();
    QApplication application(argc, argv);
    // Lets a Wayland desktop match the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.lumetra.lumetra"));
    AppState state;
    NativePlatform platform;
    RecorderWindow window(state, platform.services());
    window.show();
    application.exec();
    return 0;
}
