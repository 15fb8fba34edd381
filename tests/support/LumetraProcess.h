#pragma once

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <vector>

// The real lumetra binary (LUMETRA_BINARY) started as a user would, on a given X display with HOME
// in a folder of the test's, and the session bus the test gives (none by default: nothing reaches
// the desktop the tests happen to run on); killed by its PID when the object goes. Its runtime
// folder (XDG_RUNTIME_DIR, where programs of one session meet) is one in HOME (runtimeFolder), so
// that programs started with one home meet, and nothing is left in the tests' own.
class LumetraProcess {
public:
    static QString binary();
    // Made (0700) when missing.
    static QString runtimeFolder(const QString& home);
    // Where it is, made or not.
    static QString runtimePath(const QString& home);

    // channels: what becomes of the program's output; forwarded to the test's by default.
    LumetraProcess(const QString& display, const QString& home, const QString& sessionBus = {},
        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);
    ~LumetraProcess();
    LumetraProcess(const LumetraProcess&) = delete;
    LumetraProcess& operator=(const LumetraProcess&) = delete;

    // The ids of the shown windows whose whole title is title (of any program).
    std::vector<unsigned> findWindows(const QString& title) const;
    // The first of them, or 0.
    unsigned findWindow(const QString& title) const;
    // The same, once the window is shown; 0 after 15 s.
    unsigned waitForWindow(const QString& title);
    // Clicks a point of a window, in the window's coordinates, with xdotool.
    void click(unsigned window, QPoint point) const;
    // The same with the right button, which opens a context menu.
    void rightClick(unsigned window, QPoint point) const;
    // Presses keys (xdotool's names: "Down", "Return", "ctrl+e"), into the window given after
    // giving it the keyboard focus, else wherever the keyboard goes (an open menu takes it).
    void pressKeys(const QStringList& keys, unsigned window = 0) const;

    QProcess& process() { return m_process; }

private:
    QString xdotool(const QStringList& arguments) const;

    QString m_display;
    QProcess m_process;
};

// What the command line of the binary did, run without a display with HOME in a folder of the
// test's (and the settings from there); status -1 when it crashed or did not end in 2 minutes.
struct LumetraRun {
    int status = -1;
    QString out;
    QString err;
};
LumetraRun runLumetra(const QString& home, const QStringList& arguments);
