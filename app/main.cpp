#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/QtTexts.h"
#include "index/EarlierRuns.h"
#include "platform/NativePlatform.h"
#include "platform/WaylandDecorations.h"
#include "recorder/RecorderWindow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The command line needs no display: it runs before, and instead of, any window system.
    if (CommandLine::wanted(argc, argv)) {
        const QCoreApplication application(argc, argv);
        NativePlatform platform;
        return CommandLine::run(QCoreApplication::arguments(), platform.services());
    }
    // Keeps Qt from loading EGL for window frames the compositor draws (see there).
    leaveWindowFramesToTheCompositor();
    QApplication application(argc, argv);
    installChineseQtTexts(application);
    // Lets a Wayland desktop match the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.lumetra.lumetra"));
    AppState state;
    NativePlatform platform;
    // Finishes keeping an earlier run that a kill interrupted, and applies the history's limits.
    platform.services().earlierRuns.startUp();
    RecorderWindow window(state, platform.services());
    window.show();
    application.exec();
    return 0;
}
