#pragma once

#include <QObject>

class RecorderWindow;

// What the running program is asked from outside its windows: a later start of the program asks it
// to come to the front, a signal (SIGTERM, SIGINT, SIGHUP) asks it to end. The windows stay as
// they are: this only calls their handlers and Qt's window operations.
class RunningProgram : public QObject {
    Q_OBJECT

public:
    explicit RunningProgram(RecorderWindow& recorder);

    // Shows the recorder normally (a minimised one comes back) and raises it, then the player and
    // its dialogs above it where they are open, and activates the top-most.
    void bringToFront();
    // Starts or stops recording as 按钮1 does (a shortcut, the tray); nothing while the player is
    // open, as the recorder then takes no input and its capture timer does not run.
    void toggleRecording();
    // Stops recording as 按钮1 does, closes the player where it is open, and ends the event loop
    // and every loop nested in it (the player's), so that main returns and every destructor runs.
    void end();

private:
    RecorderWindow& m_recorder;
};
