#include "recorder/RecorderWindow.h"

#include "app/AppState.h"
#include "app/SongFont.h"
#include "app/TimerInterval.h"
#include "frames/FrameStore.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/files/FileSystem.h"
#include "platform/image/ImageConverter.h"
#include "player/PlayerWindow.h"

#include <QPushButton>
#include <QTimer>

RecorderWindow::RecorderWindow(AppState& state, const PlatformServices& platform)
    : m_state(state)
    , m_platform(platform)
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
    } else {
        按钮1->setText(QStringLiteral("开始录像"));
        setTimerInterval(*时钟1, 0);
    }
    m_platform.grabber.setRecording(m_state.recording == 1);
}

void RecorderWindow::captureFrame()
{
    // The number is taken before the capture and stays used whatever fails after.
    ++m_state.shotNumber;
    const QByteArray bitmap = m_platform.grabber.grabScreen(kCaptureWidth, kCaptureHeight);
    m_platform.files.writeFile(FrameStore::bitmapPathWritten, bitmap);
    const QString destination = FrameStore::framePath(m_state.shotNumber);
    m_platform.converter.convertImage(FrameStore::bitmapPathRead, destination, kProgressiveJpeg,
        kJpegQualityPercent, kReplaceExistingFrame, kDotsPerInch);
}

void RecorderWindow::openPlayer()
{
    按钮1->setText(QStringLiteral("开始录像"));
    setTimerInterval(*时钟1, 0);
    m_state.recording = 0;
    m_platform.grabber.setRecording(false);
    PlayerWindow player(m_state, m_platform);
    player.exec();
}
