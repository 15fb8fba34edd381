#pragma once

#include "index/FrameIndex.h"
#include "index/FrameTime.h"
#include "index/RunCatalogue.h"
#include "platform/PlatformServices.h"
#include "platform/files/FileSystem.h"

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class SeekBar;
struct AppState;

// Shows a recording back, frame by frame, as the window's background picture, with a speed box, a
// play/stop button, a position bar and the remaining time. Created anew on every opening and run
// modally; AppState outlives it.
class PlayerWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr double kBasePeriodMs = 300.0;
    static constexpr double kSecondsPerFrame = 0.3;
    static constexpr qint64 kMaxSpeed = 300;

    PlayerWindow(AppState& state, const PlatformServices& platform);
    // Leaves the index of the current run selected, for the recorder to write.
    ~PlayerWindow() override;

    // The run shown (a path text): the current one (FrameStore::frameDirectory) when the player
    // opens, or a kept one.
    const QString& runDirectory() const { return m_runDirectory; }
    // Shows the run in runDirectory instead: pauses, takes that run's index, and prepares the
    // player for it as at its opening.
    void showRun(const QString& runDirectory);

    // Handlers, bound to the controls in the constructor; public so that tests can drive them.
    void preparePlayer();
    void togglePlayback();
    void applySpeed(int keyCode, int unusedModifiers);
    void playbackTick();
    void seekToBar();
    void showFrame(qint32 frameNumber);
    QString remainingTimeText() const;

    // The background picture as last painted, fitted to the window; null when there is none.
    const QImage& picture() const { return m_picture; }
    // Where it is drawn.
    QRect pictureRect() const;
    // When the painted frame was captured, stamped in the picture's lower right corner over a
    // band, followed by kHeldText where the picture was held (nothing new could be captured or
    // written at its tick), kPausedText where the session was locked at its tick (nothing was
    // captured) and kForgottenText where it was forgotten (删除最近…); empty, and nothing stamped,
    // while no picture shows. The rectangle is null where the picture is too small to hold it.
    const QString& timeStamp() const { return m_timeStamp; }
    QRect timeStampRect() const;

    static constexpr int kEnterKeyCode = 13;
    static inline const QString kHeldText = QStringLiteral("画面未更新");
    static inline const QString kPausedText = QStringLiteral("已锁屏");
    static inline const QString kForgottenText = QStringLiteral("已删除");

signals:
    // Another run shows (showRun).
    void runShown(const QString& runDirectory);
    // showFrame has read the frame of that number for the picture.
    void frameShown(qint32 frameNumber);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitPicture();
    void runDueTicks();
    void paintDeferred();
    QString frameTimeAt(int position) const;
    // Positions set here do not raise seekToBar: only the user's moves of the bar seek.
    void setBarPosition(int position);

    AppState& m_state;
    PlatformServices m_platform;
    // While the player is open, it reads the frame folder and the index at every tick.
    HeldDirectories m_heldDirectories;
    OpenIndex m_openIndex;
    // The run whose frames the handlers read (a path text), and its mark of use where it is a kept
    // run.
    QString m_runDirectory;
    std::unique_ptr<RunUse> m_runInUse;
    QLabel* 标签2;
    QLineEdit* 编辑框1;
    QPushButton* 按钮1;
    SeekBar* 多功能条1;
    QLabel* 标签1;
    QTimer* 时钟1;
    // The ticks that the timer's period has asked for since playback started, and those run.
    QElapsedTimer m_ticksClock;
    qint64 m_ticksRun = 0;
    static constexpr qint64 kMaxCatchUpNs = 100'000'000;
    // The newest frame read, and when it was captured; decoded only when it is painted.
    QByteArray m_pictureBytes;
    FrameTime m_pictureTime;
    bool m_pictureFitted = true;
    QImage m_picture;
    QString m_timeStamp;
    QFont m_timeStampFont;
    // When the window last painted, and the paint put off to the next refresh (event()).
    QElapsedTimer m_lastPaint;
    QTimer* m_paintTimer;
};
