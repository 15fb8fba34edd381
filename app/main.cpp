#include "app/AppState.h"
#include "app/CommandLine.h"
#include "app/LaunchSettings.h"
#include "app/QtTexts.h"
#include "app/RunningProgram.h"
#include "index/EarlierRuns.h"
#include "platform/NativePlatform.h"
#include "platform/PlatformLog.h"
#include "platform/WaylandDecorations.h"
#include "platform/files/InstanceLock.h"
#include "platform/session/GlobalShortcut.h"
#include "platform/session/PauseWhenLocked.h"
#include "platform/session/QuitSignals.h"
#include "platform/session/SessionLock.h"
#include "platform/session/SingleInstance.h"
#include "platform/session/TrayHost.h"
#include "player/ForgetMenu.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReaderMain.h"
#include "tray/TrayIcon.h"

#include <QApplication>

#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // The text reader, started by the recorder: no Qt application, no window system.
    if (argc == 2 && std::strcmp(argv[1], kReadTextOption) == 0)
        return runTextReader(STDIN_FILENO, STDOUT_FILENO);
    // The command line needs no display: it runs before, and instead of, any window system. It
    // runs beside a recording program, and takes the recorder's lock only where it would write
    // what a recorder writes (--forget).
    if (CommandLine::wanted(argc, argv)) {
        const QCoreApplication application(argc, argv);
        NativePlatform platform({}, NativePlatform::Use::CommandLine);
        const std::unique_ptr<InstanceLock> recorderLock = NativePlatform::recorderLock();
        return CommandLine::run(QCoreApplication::arguments(), platform.services(), *recorderLock,
            [&recorderLock](qint64 durationMs) {
                return SingleInstance::askToForget(
                    *recorderLock, durationMs, CommandLine::kForgetAnswerWait);
            });
    }
    // Keeps Qt from loading EGL for window frames the compositor draws (see there).
    leaveWindowFramesToTheCompositor();
    QApplication application(argc, argv);
    installChineseQtTexts(application);
    // Lets a Wayland desktop match the windows to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.lumetra.lumetra"));
    // One program records into the frame folder: a later start (the menu entry clicked again, a
    // click beside the autostart) brings the one that holds the folder's lock to the front and
    // ends, having changed nothing in the folder, the index or the kept runs. Its requests are
    // read by the event loop, so none comes before the window is there to answer it.
    const std::unique_ptr<InstanceLock> lock = NativePlatform::recorderLock();
    SingleInstance instance(*lock);
    switch (instance.claim()) {
    case SingleInstance::Claim::Ours:
        break;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Unanswered:
        CommandLine::tell(QStringLiteral("another Lumetra is already recording into ")
            + CommandLine::kFrameFolder);
        return 0;
    }
    // From here a signal ends the program through its event loop, once it runs, as closing the
    // window does: recording stops and every destructor runs. (A start that hands over ends
    // before, as it always did.)
    QuitSignals quitSignals;
    AppState state;
    NativePlatform platform;
    // Finishes keeping an earlier run that a kill interrupted, and applies the history's limits.
    platform.services().earlierRuns.startUp();
    // Text is neither read nor kept where the settings say so, not even what was read before.
    if (!platform.readsText())
        platform.forgetStoredText();
    RecorderWindow window(state, platform.services());
    // Nothing is captured or read while the session is locked ([privacy] pause-when-locked).
    const std::unique_ptr<SessionLock> sessionLock = createSessionLock();
    window.followSessionLock(sessionLock->isLocked());
    QObject::connect(sessionLock.get(), &SessionLock::lockedChanged, &window,
        &RecorderWindow::followSessionLock);
    RunningProgram program(window);
    QObject::connect(
        &instance, &SingleInstance::frontWanted, &program, &RunningProgram::bringToFront);
    // lumetra --forget beside this program: done by the recorder, between two of its ticks.
    instance.setForgetting(
        [&window](qint64 durationMs) { return window.forgetRecent(durationMs); });
    QObject::connect(&quitSignals, &QuitSignals::received, &program, [&] {
        program.end();
        // Recording has stopped and its index is committed: a further signal ends the program
        // at once, should its end take long.
        quitSignals.restoreDefaults();
    });
    // The session is ending (the session manager asks to save, and the logout goes on): the
    // index commits its last rows now, before whatever ends the program. And the event loop's end,
    // however it comes, stops recording as the button does.
    QObject::connect(
        &application, &QGuiApplication::commitDataRequest, &window, &RecorderWindow::stopRecording);
    QObject::connect(
        &application, &QCoreApplication::aboutToQuit, &window, &RecorderWindow::stopRecording);
    // The icon in the desktop's tray, where there is one, or once a panel brings one; the windows
    // stay what they are.
    std::unique_ptr<TrayIcon> tray;
    const auto showTray = [&] {
        if (tray)
            return;
        tray = std::make_unique<TrayIcon>(state, window, program);
        // Its icon shows a recording that a locked session pauses.
        tray->setPausedByLock(sessionLock->isLocked());
        QObject::connect(
            sessionLock.get(), &SessionLock::lockedChanged, tray.get(), &TrayIcon::setPausedByLock);
        // "删除最近…" as in the player, asked the same way; the recorder forgets between two of
        // its ticks, so that nothing of the stretch is written after it.
        const auto* forget = new ForgetMenu(
            window, [&window](qint64 durationMs) { return window.forgetRecent(durationMs); });
        tray->addForgetMenu(forget->menu());
        tray->show();
    };
    TrayHost trayHost(QGuiApplication::platformName());
    if (trayHost.present()) {
        showTray();
    } else {
        qCInfo(lcPlatform)
            << "the desktop shows no tray: the program goes on without its icon until a "
               "panel brings one";
        QObject::connect(&trayHost, &TrayHost::arrived, &program, showTray);
    }
    // The key that starts and stops recording from anywhere ([shortcuts] toggle-recording, empty
    // for none). Where it cannot be had the log says why, and the program goes on without it.
    const std::unique_ptr<GlobalShortcut> shortcut
        = GlobalShortcut::forPlatform(QGuiApplication::platformName());
    if (const QString keys = LaunchSettings::toggleRecordingShortcut(); !keys.isEmpty()) {
        QObject::connect(
            shortcut.get(), &GlobalShortcut::pressed, &program, &RunningProgram::toggleRecording);
        shortcut->take(QKeySequence(keys, QKeySequence::PortableText));
    }
    window.show();
    // Recording from the start where the settings ask for it, as a click on 按钮1 starts it.
    if (LaunchSettings::startRecording())
        window.toggleRecording();
    application.exec();
    return 0;
}
