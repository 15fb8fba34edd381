#pragma once

#include "index/FrameIndex.h"
#include "platform/PlatformServices.h"
#include "platform/files/FileSystem.h"
#include "recorder/RecordingFrames.h"
#include "recorder/RecordingHealth.h"

#include <QWidget>

#include <optional>

class PlayerWindow;
class QPushButton;
class QTimer;
struct AppState;

// The start-up panel: one button toggles recording, the other stops it and opens the player. While
// recording, every tick of 时钟1 captures the screen into the next numbered frame
// (RecordingFrames), and the desktop is told when recording stops getting or writing new pictures
// (RecordingHealth).
class RecorderWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCaptureIntervalMs = 300;
    // The conversion of every capture: a baseline JPEG of quality 75 that replaces a frame of the
    // same number, with no resolution written into it.
    static constexpr bool kProgressiveJpeg = false;
    static constexpr int kJpegQualityPercent = 75;
    static constexpr bool kReplaceExistingFrame = true;
    static constexpr int kDotsPerInch = 0;

    RecorderWindow(AppState& state, const PlatformServices& platform);

    // Handlers, bound to the controls in the constructor; public so that tests can drive them.
    void createFrameDirectory();
    void toggleRecording();
    void captureFrame();
    void openPlayer();

    // Stops recording as 按钮1 does (toggleRecording) when it is on, so that the index commits its
    // last rows; nothing when it is off. For what ends the program from outside its windows.
    void stopRecording();

    // The player while openPlayer runs it, else null.
    PlayerWindow* openedPlayer() const { return m_openedPlayer; }

    // The session was locked or unlocked (SessionLock). While it is locked, a tick captures and
    // reads nothing: its frame holds the last one from before the lock, marked paused. Recording
    // goes on as before once it is unlocked.
    void followSessionLock(bool locked);

    // Forgets what was recorded in the last durationMs (RecentForgetting), while recording too:
    // done here, between two ticks, so that nothing of the stretch is written after it. Whether
    // every step succeeded.
    bool forgetRecent(qint64 durationMs);
    bool sessionLocked() const { return m_sessionLocked; }

signals:
    // Recording started or stopped, or the player opened or closed: what shows the program's state
    // beside the windows (the tray) follows it from here, with no clock of its own.
    void stateChanged();

private:
    // What a recording holds while it runs: the frame folder and the index open, and its frames.
    void beginRecording();
    void endRecording();

    AppState& m_state;
    PlatformServices m_platform;
    RecordingFrames m_frames;
    RecordingHealth m_health;
    std::optional<HeldDirectories> m_heldDirectories;
    std::optional<OpenIndex> m_openIndex;
    PlayerWindow* m_openedPlayer = nullptr;
    bool m_sessionLocked = false;
    QPushButton* 按钮1;
    QPushButton* 按钮2;
    QTimer* 时钟1;
};
