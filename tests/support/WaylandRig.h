#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The headless Wayland desktop of tests/wayland-rig (rig.sh, from LUMETRA_WAYLAND_RIG, with the
// preload library from LUMETRA_WAYLAND_PRELOAD), started in a folder of its own and stopped with
// everything it started when the object goes.
class WaylandRig {
public:
    WaylandRig() = default;
    ~WaylandRig();
    WaylandRig(const WaylandRig&) = delete;
    WaylandRig& operator=(const WaylandRig&) = delete;

    static bool available();
    bool start();
    void stop();

    // Runs a command inside the rig as its user; the exit code, its output in output.
    int run(const QStringList& command, QString* output = nullptr, int timeoutMs = 20000) const;
    // Starts a command inside the rig in the background; its PID goes to pidFile.
    bool background(const QString& pidFile, const QStringList& command) const;
    // A copy of a file (a program to run in the rig) where the rig's user can read and run it,
    // as it may have no way into the build tree; empty when it cannot be made.
    QString copyIn(const QString& file) const;
    // Presses the button with that caption in the window with that title, over AT-SPI.
    bool press(const QString& window, const QString& caption) const;
    // Waits until the widget (as atspi.py names it) in that window shows the text.
    bool waitForText(const QString& window, const QString& widget, const QString& text) const;

    // The rig's folder, and a folder in it that the rig's user may write.
    QString dir() const { return m_dir.path(); }
    QString writableDir(const QString& name) const;
    // XDG_DATA_HOME of the programs in the rig.
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }

private:
    QString rigScript() const;
    // Runs atspi.py on a window of the rig; true when it succeeds.
    bool atspi(const QString& window, const QStringList& arguments) const;
    // Runs rig.sh with the arguments; true when it ends with status 0 in time.
    bool rigCommand(const QStringList& arguments, int timeoutMs) const;
    QTemporaryDir m_dir;
    bool m_started = false;
};
