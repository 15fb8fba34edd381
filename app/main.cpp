#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/QtTexts.h"
#include "index/EarlierRuns.h"
#include "platform/NativePlatform.h"
#include "platform/WaylandDecorations.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReaderMain.h"

#include <QApplication>

#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // The text reader, started by the recorder: no Qt application, no window system.
    if (argc == 2 && std::strcmp(argv[1], kReadTextOption) == 0)
        return runTextReader(STDIN_FILENO, STDOUT_FILENO);
    // The command line needs no display: it runs before, and instead of, any window system.
    if (CommandLine::wanted(argc, argv)) {
        const QCoreApplication application(argc, argv);
        NativePlatform platform({}, NativePlatform::Use::CommandLine);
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
    // Text is neither read nor kept where the settings say so, not even what was read before.
    if (!platform.readsText())
        platform.forgetStoredText();
    RecorderWindow window(state, platform.services());
    window.show();
    application.exec();
    return 0;
}
