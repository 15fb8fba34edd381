#include "recorder/RecorderWindow.h"

#include "app/AppState.h"
#include "app/SongFont.h"
#include "app/TimerInterval.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/files/FileSystem.h"
#include "platform/image/ImageConverter.h"
#include "player/PlayerWindow.h"
#include "recorder/RecentForgetting.h"
#include "text/TextReading.h"

#include <QDateTime>
#include <QPushButton>
#include <QTimer>

RecorderWindow::RecorderWindow(AppState& state, const PlatformServices& platform)
    : m_state(state)
    , m_platform(platform)
    , m_frames(platform)
    , m_health(platform.notifier)
    , 按钮1(new QPushButton(QStringLiteral("屏幕录像"), this))
    , 按钮2(new QPushButton(QStringLiteral("播放"), this))
    , 时钟1(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Lumetra屏幕录像"));
    setGeometry(50, 50, 170, 70);

    按钮1->setObjectName(QStringLiteral("按钮1"));
    按钮1->setGeometry(0, 0, 104, 40);
    按钮1->setFont(songFont(21));
    按钮2->setObjectName(QStringLiteral("按钮2"));
    按钮2->setGeometry(112, 0, 56, 40);
    按钮2->setFont(songFont(20));
    时钟1->setObjectName(QStringLiteral("时钟1"));

    connect(按钮1, &QPushButton::clicked, this, &RecorderWindow::toggleRecording);
    connect(按钮2, &QPushButton::clicked, this, &RecorderWindow::openPlayer);
    connect(时钟1, &QTimer::timeout, this, &RecorderWindow::captureFrame);
    createFrameDirectory(); // the window has been created
}

void RecorderWindow::createFrameDirectory()
{
    m_platform.files.makeDirectory(FrameStore::frameDirectory);
}

void RecorderWindow::toggleRecording()
{
    if (toggleFlag(m_state.recording) == 1) {
        按钮1->setText(QStringLiteral("停止录像"));
        setTimerInterval(*时钟1, kCaptureIntervalMs);
        beginRecording();
    } else {
        按钮1->setText(QStringLiteral("开始录像"));
        setTimerInterval(*时钟1, 0);
        endRecording();
    }
    emit stateChanged();
}

void RecorderWindow::captureFrame()
{
    // The number is taken before the capture. It stays used whatever fails after, but for a tick
    // that has nothing to write and no frame of this recording to hold (the screen cast has sent
    // no picture yet): a number without a file would end the recording for the player there.
    ++m_state.shotNumber;
    const qint64 capturedMs = QDateTime::currentMSecsSinceEpoch();
    if (m_sessionLocked) {
        // Whatever shows while the session is locked (the lock screen, or what a screen behind it
        // still draws) is neither captured nor read. Nor is anything wrong with recording then:
        // its health hears nothing of these ticks.
        if (m_frames.pause(m_state.shotNumber, capturedMs).outcome
            == RecordingFrames::Written::Outcome::NotTaken)
            --m_state.shotNumber;
        return;
    }
    const ScreenCapture capture = m_platform.grabber.grabScreen(
        FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height());
    const RecordingFrames::Written written
        = m_frames.write(m_state.shotNumber, capture, capturedMs);
    m_health.tick(m_state.shotNumber, capture, written);
    // The text of a new picture is read elsewhere, later: what it needs is copied now. The reader
    // hears of every new picture whose tick keeps its number, also one that could not be written
    // (the disk at its reserve: the tick holds the frame before), so that the text of the frames
    // follows the screen and not only the pictures stored.
    if (capture.kind == ScreenCapture::Kind::NewPicture && !capture.screen.isNull()
        && written.outcome != RecordingFrames::Written::Outcome::NotTaken)
        m_platform.reading.pictureTaken(m_state.shotNumber, capturedMs, capture.screen);
    if (written.outcome == RecordingFrames::Written::Outcome::NotTaken)
        --m_state.shotNumber;
}

void RecorderWindow::openPlayer()
{
    按钮1->setText(QStringLiteral("开始录像"));
    setTimerInterval(*时钟1, 0);
    m_state.recording = 0;
    endRecording();
    PlayerWindow player(m_state, m_platform);
    m_openedPlayer = &player;
    emit stateChanged();
    player.exec();
    m_openedPlayer = nullptr;
    emit stateChanged();
}

void RecorderWindow::stopRecording()
{
    if (m_state.recording == 1)
        toggleRecording();
}

void RecorderWindow::followSessionLock(bool locked) { m_sessionLocked = locked; }

bool RecorderWindow::forgetRecent(qint64 durationMs)
{
    // Asking for a frame commits the rows that the index holds back between ticks, so that the
    // forgetting finds them and is not kept waiting for this thread.
    if (m_openIndex)
        m_platform.index.frame(m_state.shotNumber);
    const bool done = RecentForgetting(m_platform)
                          .forgetSince(QDateTime::currentMSecsSinceEpoch() - durationMs)
                          .succeeded;
    m_frames.lastFrameForgotten();
    return done;
}

void RecorderWindow::beginRecording()
{
    m_platform.grabber.setRecording(true);
    m_platform.grabber.setScreenPixelsWanted(m_platform.reading.wantsPictures());
    // Made ready while the first tick is 300 ms away, so that it waits no more than the others.
    m_platform.grabber.prepare(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height());
    m_platform.converter.prepare(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height());
    m_heldDirectories.emplace(m_platform.files);
    // The first recording of the program begins a new run, numbered from 1: the frames of the run
    // before are kept, with their index, before this run's index is opened. Where they cannot be
    // set aside, their index is not this run's to write, and no frame is written (makeRoomFor).
    const bool runBegun = m_platform.earlierRuns.keep();
    if (runBegun)
        m_openIndex.emplace(m_platform.index);
    m_frames.start(QDateTime::currentMSecsSinceEpoch());
    m_health.start();
    if (runBegun)
        m_platform.reading.recordingStarted(FrameStore::frameDirectory);
}

void RecorderWindow::endRecording()
{
    m_platform.grabber.setRecording(false);
    m_platform.reading.recordingStopped();
    m_openIndex.reset();
    m_heldDirectories.reset();
}
