#include "player/PlayerWindow.h"

#include "app/AppState.h"
#include "app/Conversions.h"
#include "app/SongFont.h"
#include "app/TimerInterval.h"
#include "frames/FrameStore.h"
#include "platform/files/FileFinder.h"
#include "platform/files/FileSystem.h"
#include "platform/image/ImageDecoder.h"
#include "player/ExportMenu.h"
#include "player/ForgetMenu.h"
#include "player/RunsMenu.h"
#include "player/SearchPanel.h"
#include "player/SeekBar.h"
#include "recorder/RecentForgetting.h"

#include <QAction>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <optional>

namespace {

// A camera's stamp: amber figures over a dark band through which the picture still shows.
const QColor kTimeStampColor(255, 176, 48);
const QColor kTimeStampBand(0, 0, 0, 150);

// One refresh of the screen, where the window is; 60 Hz where the screen does not tell.
qint64 refreshPeriodNs(const QScreen* screen)
{
    const qreal hertz = screen ? screen->refreshRate() : 0;
    return qint64(1e9 / (hertz >= 1 && hertz <= 1000 ? hertz : 60.0));
}

// The word after the time for a frame that is not what the screen showed at its tick.
QString frameKindText(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Held:
        return PlayerWindow::kHeldText;
    case FrameKind::Paused:
        return PlayerWindow::kPausedText;
    case FrameKind::Forgotten:
        return PlayerWindow::kForgottenText;
    case FrameKind::NewPicture:
    case FrameKind::SamePicture:
        break;
    }
    return {};
}

// When a frame was captured, as the stamp and the bar's tooltip write it: the local time of day,
// with the date before it when that is not today, and a word for a held or paused picture.
QString captureTimeText(const FrameTime& time)
{
    const QDateTime captured = QDateTime::fromMSecsSinceEpoch(time.capturedMs);
    const QString text = captured.toString(captured.date() == QDate::currentDate()
            ? QStringLiteral("HH:mm:ss")
            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString word = frameKindText(time.kind);
    return word.isEmpty() ? text : text + QLatin1Char(' ') + word;
}

// Seconds with at most two decimals and no trailing zeros, so that double-precision noise such as
// 3 x 0.3 = 0.8999999999999999 reads 0.9.
QString secondsText(double seconds)
{
    QString text = QString::number(seconds, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace

PlayerWindow::PlayerWindow(AppState& state, const PlatformServices& platform)
    : QDialog(nullptr)
    , m_state(state)
    , m_platform(platform)
    , m_heldDirectories(platform.files)
    , m_openIndex(platform.index)
    , m_runDirectory(FrameStore::frameDirectory)
    , 标签2(new QLabel(QStringLiteral("设定速度"), this))
    , 编辑框1(new QLineEdit(QStringLiteral("1.00"), this))
    , 按钮1(new QPushButton(QStringLiteral("按钮"), this))
    , 多功能条1(new SeekBar(this))
    , 标签1(new QLabel(QStringLiteral("标签"), this))
    , 时钟1(new QTimer(this))
    , m_timeStampFont(songFont(14))
    , m_paintTimer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Lumetra屏幕录像播放器"));
    setGeometry(50, 50, 740, 567);

    标签2->setObjectName(QStringLiteral("标签2"));
    标签2->setGeometry(0, 0, 80, 24);
    标签2->setFont(songFont(19));
    编辑框1->setObjectName(QStringLiteral("编辑框1"));
    编辑框1->setGeometry(80, 0, 56, 24);
    编辑框1->setFont(songFont(19));
    按钮1->setObjectName(QStringLiteral("按钮1"));
    按钮1->setGeometry(152, 0, 48, 32);
    按钮1->setFont(songFont(19));
    // Enter belongs to the speed box: no button of this dialog is its default.
    按钮1->setAutoDefault(false);
    多功能条1->setObjectName(QStringLiteral("多功能条1"));
    多功能条1->setGeometry(224, 0, 300, 24);
    多功能条1->setFont(songFont(12));
    多功能条1->setRange(1, 300);
    多功能条1->setValue(1);
    标签1->setObjectName(QStringLiteral("标签1"));
    标签1->setGeometry(528, 0, 160, 24);
    标签1->setFont(songFont(19));
    时钟1->setObjectName(QStringLiteral("时钟1"));
    // A coarse timer may move each tick by up to 5 % of its period (42 ms at speed 7): the
    // remaining time and the position would drift from what the speed asks.
    时钟1->setTimerType(Qt::PreciseTimer);
    m_paintTimer->setSingleShot(true);
    m_paintTimer->setTimerType(Qt::PreciseTimer);
    connect(m_paintTimer, &QTimer::timeout, this, &PlayerWindow::paintDeferred);
    多功能条1->setPositionToolTip([this](int position) { return frameTimeAt(position); });
    // The controls keep their own background over the picture, so their texts stay readable.
    for (QWidget* control : { static_cast<QWidget*>(标签2), static_cast<QWidget*>(多功能条1),
             static_cast<QWidget*>(标签1) })
        control->setAutoFillBackground(true);

    connect(按钮1, &QPushButton::clicked, this, &PlayerWindow::togglePlayback);
    编辑框1->installEventFilter(this); // key presses go to applySpeed
    connect(时钟1, &QTimer::timeout, this, &PlayerWindow::runDueTicks);
    connect(多功能条1, &QSlider::valueChanged, this, &PlayerWindow::seekToBar);
    // A right click on the picture, or Ctrl+E: "导出视频…".
    new ExportMenu(*this, m_state, m_platform.files);
    // "以前的录像…" (Ctrl+O) and "返回当前录像".
    new RunsMenu(*this, m_platform.runs);
    // "搜索文字…" (Ctrl+F), F3 and Shift+F3: the text read on the frames, found.
    new SearchPanel(*this, m_state, *多功能条1, m_platform.search);
    // "删除最近…": recording is stopped while the player shows, so it forgets here; the run
    // shown is prepared again, as its frames changed.
    auto* forget = new ForgetMenu(*this, [this](qint64 durationMs) {
        const bool done = RecentForgetting(m_platform)
                              .forgetSince(QDateTime::currentMSecsSinceEpoch() - durationMs)
                              .succeeded;
        showRun(m_runDirectory);
        return done;
    });
    addAction(forget->menu()->menuAction());
    preparePlayer(); // the window has been created
}

PlayerWindow::~PlayerWindow() { m_platform.index.selectRun(FrameStore::frameDirectory); }

void PlayerWindow::showRun(const QString& runDirectory)
{
    if (m_state.playing == 1)
        togglePlayback();
    m_runDirectory = runDirectory;
    // A kept run that shows is not deleted by the limits of the history meanwhile.
    m_runInUse = m_platform.runs.useRun(m_runDirectory);
    m_platform.index.selectRun(m_runDirectory);
    // Nothing of the run before stays in view: no picture, the bar at the start, the speed box
    // as at the opening (preparePlayer sets speed 1), the time left of the new run.
    m_pictureBytes.clear();
    m_pictureTime = {};
    m_pictureFitted = false;
    update();
    setBarPosition(1);
    编辑框1->setText(QStringLiteral("1.00"));
    preparePlayer();
    标签1->setText(remainingTimeText());
    emit runShown(m_runDirectory);
}

bool PlayerWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == 编辑框1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Return and the keypad's Enter are both the Enter key, code 13.
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        applySpeed(enter ? kEnterKeyCode : key->key(), int(key->modifiers()));
    }
    // The window's actions keep their shortcuts while the speed box has the focus: X11's key
    // bindings make Ctrl+E "end of line" in a line edit, which would claim the key first.
    if (watched == 编辑框1 && event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        const QList<QAction*> windowActions = actions();
        if (std::any_of(windowActions.begin(), windowActions.end(),
                [&](const QAction* action) { return action->shortcut() == pressed; }))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PlayerWindow::preparePlayer()
{
    m_state.speed = 1;
    m_state.frameLimit = 1;
    m_state.currentFrame = 1;
    m_state.frameLimit = FrameStore::probeFrameLimit(m_platform.finder, m_runDirectory);
    {
        const QSignalBlocker programmatic(多功能条1);
        多功能条1->setMaximum(m_state.frameLimit);
    }
    togglePlayback();
    m_platform.finder.release();
}

void PlayerWindow::togglePlayback()
{
    if (toggleFlag(m_state.playing) == 1) {
        按钮1->setText(QStringLiteral("停止"));
        setTimerInterval(*时钟1, lowBits32(toTruncatedInt(kBasePeriodMs / m_state.speed)));
        m_ticksClock.start();
        m_ticksRun = 0;
    } else {
        按钮1->setText(QStringLiteral("播放"));
        setTimerInterval(*时钟1, 0);
    }
}

void PlayerWindow::applySpeed(int keyCode, int /*unusedModifiers*/)
{
    if (keyCode != kEnterKeyCode)
        return;
    // Only whole speeds from 1 to 300 are taken: 0 would divide by zero, a negative one give a
    // negative period, and any above 300 a period of 0 that stops the timer while "停止" shows.
    const qint64 speed = toTruncatedInt(编辑框1->text().toDouble());
    if (speed >= 1 && speed <= kMaxSpeed)
        m_state.speed = lowBits32(speed);
}

void PlayerWindow::playbackTick()
{
    showFrame(m_state.currentFrame);
    setBarPosition(m_state.currentFrame);
    标签1->setText(remainingTimeText());
    ++m_state.currentFrame;
    if (m_state.frameLimit < m_state.currentFrame) {
        setBarPosition(1);
        // The bar's rewind does not seek, so the frame number rewinds with it here.
        m_state.currentFrame = 1;
        togglePlayback();
    }
}

void PlayerWindow::runDueTicks()
{
    // The timer skips the periods it misses while a paint decodes a frame (some 4 ms: four
    // periods at speed 300); their ticks run here, so that the position keeps the pace the speed
    // asks. Up to 100 ms of them: a longer stall (the machine suspended) is not made up.
    const qint64 periodNs = std::max<qint64>(1, qint64(时钟1->interval()) * 1'000'000);
    const qint64 due = m_ticksClock.nsecsElapsed() / periodNs;
    m_ticksRun = std::max(m_ticksRun, due - std::max<qint64>(1, kMaxCatchUpNs / periodNs));
    do {
        playbackTick();
        ++m_ticksRun;
    } while (m_ticksRun < due && m_state.playing == 1);
}

void PlayerWindow::seekToBar()
{
    m_state.currentFrame = 多功能条1->value();
    标签1->setText(remainingTimeText());
    if (m_state.playing == 1)
        return;
    showFrame(m_state.currentFrame);
}

void PlayerWindow::showFrame(qint32 frameNumber)
{
    FileInfo info;
    if (m_platform.files.readFileInto(
            FrameStore::framePath(m_runDirectory, frameNumber), m_pictureBytes, &info))
        m_pictureTime = FrameTime::of(m_platform.index, frameNumber, info);
    m_pictureFitted = false;
    update();
    emit frameShown(frameNumber);
}

QString PlayerWindow::remainingTimeText() const
{
    const double remaining = double(m_state.frameLimit) - double(m_state.currentFrame);
    return QStringLiteral("剩余时间：")
        + secondsText(remaining * kSecondsPerFrame / double(m_state.speed));
}

void PlayerWindow::setBarPosition(int position)
{
    const QSignalBlocker programmatic(多功能条1);
    多功能条1->setValue(position);
}

bool PlayerWindow::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Over the picture: the window that had the keyboard at the frame shown, where known.
        const auto* help = static_cast<const QHelpEvent*>(event);
        const TextWindow window = pictureRect().contains(help->pos())
            ? m_platform.search.windowAt(m_runDirectory, m_state.currentFrame)
            : TextWindow {};
        const QString text = window.app.isEmpty() || window.title.isEmpty()
            ? window.app + window.title
            : window.app + QStringLiteral(" — ") + window.title;
        if (!text.isEmpty()) {
            QToolTip::showText(help->globalPos(), text, this, pictureRect());
            return true;
        }
    }
    // The window's paints (the picture, and the label and the bar rewritten at every tick) keep
    // to the screen's refresh: a screen shows no more, and the frames read in between are never
    // decoded. A request that comes sooner is answered at the next refresh.
    if (event->type() == QEvent::UpdateRequest) {
        const qint64 refreshNs = refreshPeriodNs(screen());
        const qint64 sinceNs = m_lastPaint.isValid() ? m_lastPaint.nsecsElapsed() : refreshNs;
        if (sinceNs < refreshNs) {
            if (!m_paintTimer->isActive())
                m_paintTimer->start(int((refreshNs - sinceNs + 999'999) / 1'000'000));
            return true;
        }
        m_lastPaint.start();
    }
    return QDialog::event(event);
}

void PlayerWindow::paintDeferred()
{
    // The request put off by event(), answered now.
    QEvent request(QEvent::UpdateRequest);
    event(&request);
}

void PlayerWindow::fitPicture()
{
    const qreal ratio = devicePixelRatioF();
    m_picture = m_pictureBytes.isEmpty()
        ? QImage()
        : m_platform.decoder.decodeToFit(m_pictureBytes, (QSizeF(size()) * ratio).toSize());
    m_picture.setDevicePixelRatio(ratio);
    m_pictureFitted = true;
    m_timeStamp = m_picture.isNull() ? QString() : captureTimeText(m_pictureTime);
    // A small stamp, as a camera prints it, that grows with the picture.
    m_timeStampFont.setPixelSize(std::clamp(pictureRect().height() / 32, 12, 32));
}

QRect PlayerWindow::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    const QSize shown = (QSizeF(m_picture.size()) / m_picture.devicePixelRatio()).toSize();
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QRect PlayerWindow::timeStampRect() const
{
    if (m_timeStamp.isEmpty())
        return {};
    const QFontMetrics metrics(m_timeStampFont);
    const int padding = std::max(2, metrics.height() / 4);
    const QRect picture = pictureRect();
    const QSize band(
        metrics.horizontalAdvance(m_timeStamp) + 2 * padding, metrics.height() + padding);
    const QRect stamp(picture.bottomRight()
            - QPoint(band.width() + padding, band.height() + padding) + QPoint(1, 1),
        band);
    // A picture too small to hold it shows none.
    return picture.contains(stamp) ? stamp : QRect();
}

QString PlayerWindow::frameTimeAt(int position) const
{
    const std::optional<FileInfo> info
        = m_platform.files.fileInfo(FrameStore::framePath(m_runDirectory, position));
    return info ? captureTimeText(FrameTime::of(m_platform.index, position, *info)) : QString();
}

void PlayerWindow::paintEvent(QPaintEvent* /*event*/)
{
    // Decoded here and not when read: of the frames read since the last paint only the newest is
    // ever seen.
    if (!m_pictureFitted)
        fitPicture();
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(pictureRect(), m_picture);
    const QRect stamp = timeStampRect();
    if (stamp.isNull())
        return;
    painter.fillRect(stamp, kTimeStampBand);
    painter.setFont(m_timeStampFont);
    painter.setPen(kTimeStampColor);
    painter.drawText(stamp, Qt::AlignCenter, m_timeStamp);
}

void PlayerWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Fitted anew to the new size at the paint that follows.
    m_pictureFitted = false;
}
