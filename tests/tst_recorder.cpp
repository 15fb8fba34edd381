#include "app/AppState.h"
#include "app/RunningProgram.h"
#include "frames/FrameStore.h"
#include "index/FrameTime.h"
#include "index/RunKeeper.h"
#include "index/SqliteFrameIndex.h"
#include "index/TextSearch.h"
#include "platform/files/DiskReserve.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalRunFolders.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegConverter.h"
#include "platform/image/TurboJpegDecoder.h"
#include "player/PlayerWindow.h"
#include "player/RunListDialog.h"
#include "player/SearchPanel.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReading.h"
#include "tray/TrayIcon.h"

#include "CoarseTimesDisk.h"
#include "Fakes.h"
#include "FileFixtures.h"
#include "FrameFolder.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"
#include "TmpfsMount.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// A recorder on real widgets over a temporary home, with the capture under the test's control and
// the real file system and converter behind a recording wrapper.
enum class RigSetup { Plain, FileInTheWay };

struct Rig {
    QTemporaryDir ownHome;
    QString homePath = ownHome.path(); // or the home the test gives
    PathMapping paths { homePath };
    LocalFileSystem files { paths };
    LocalFileFinder finder { paths };
    TurboJpegConverter realConverter { files };
    TurboJpegDecoder decoder;
    RecordingConverter converter { &realConverter };
    FakeScreenGrabber grabber;
    SqliteFrameIndex index { files };
    RecordingNotifier notifier;
    LocalRunFolders folders { paths };
    RecordingNotifier runsNotifier;
    RunKeeper keeper { files, folders, finder, runsNotifier, {} };
    NoTextReading noReading;
    NoTextSearch noSearch;
    AppState state;
    std::unique_ptr<RecorderWindow> window;

    explicit Rig(RigSetup setup = RigSetup::Plain)
    {
        if (setup == RigSetup::FileInTheWay)
            writeBytes(homeFile(QStringLiteral("Ostrel")), "not a folder");
        open();
    }
    explicit Rig(const QString& homeDirectory)
        : homePath(homeDirectory)
        , paths(homeDirectory)
    {
        open();
    }
    void open()
    {
        window = std::make_unique<RecorderWindow>(state,
            PlatformServices { grabber, converter, files, finder, decoder, index, notifier, keeper,
                keeper, noReading, noSearch });
        // The recorder sets the run before aside at its first recording: handlers that the tests
        // drive without one start from there.
        keeper.keep();
    }

    QPushButton* button(const char* name) const
    {
        return window->findChild<QPushButton*>(QString::fromUtf8(name));
    }
    QTimer* timer() const { return window->findChild<QTimer*>(QStringLiteral("时钟1")); }
    QString frameFile(int n) const { return homeFile(QStringLiteral("Ostrel/截图%1.jpg").arg(n)); }
    // What the index says frame n shows.
    std::optional<FrameKind> kindOf(int n)
    {
        const std::optional<FrameRecord> record = index.frame(n);
        return record ? std::optional(record->kind) : std::nullopt;
    }
    QString bitmapFile() const { return homeFile(QStringLiteral("Ostrel/截图.bmp")); }
    QString homeFile(const QString& name) const { return homePath + QLatin1Char('/') + name; }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
};

// Closes the player as soon as it runs modally, and notes what it saw.
struct PlayerCloser {
    QString title;
    QRect geometry;
    bool modal = false;
    bool recorderTimerActive = true;

    void arm(const Rig& rig)
    {
        QTimer::singleShot(0, [this, &rig] {
            QWidget* player = QApplication::activeModalWidget();
            if (!player)
                return;
            title = player->windowTitle();
            geometry = player->geometry();
            modal = player->isModal();
            recorderTimerActive = rig.timer()->isActive();
            player->close();
        });
    }
};

qint64 freeBytes(const QString& path)
{
    struct statvfs space { };
    ::statvfs(QFile::encodeName(path).constData(), &space);
    return qint64(space.f_bavail) * qint64(space.f_frsize);
}

qint64 diskSize(const QString& path)
{
    struct statvfs space { };
    ::statvfs(QFile::encodeName(path).constData(), &space);
    return qint64(space.f_blocks) * qint64(space.f_frsize);
}

// Writes a file that leaves about free bytes free on its file system.
bool fillUntilFree(const QString& file, const QString& disk, qint64 free)
{
    QFile filler(file);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(4096, 'x');
    while (freeBytes(disk) - block.size() > free)
        if (filler.write(block) != block.size() || !filler.flush())
            return false;
    return true;
}

} // namespace

class TestRecorder : public QObject {
    Q_OBJECT

private slots:
    // The tray's picture and tooltip follow recording and the lock, and its menu's first item
    // says what 按钮1 would do.
    void trayFollowsRecordingAndTheLock_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<TrayIcon::Look>("look");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("item");
        QTest::newRow("idle") << false << false << TrayIcon::Look::Idle
                              << QStringLiteral("未在录像") << TrayIcon::kStartText;
        QTest::newRow("idle, locked") << false << true << TrayIcon::Look::Idle
                                      << QStringLiteral("未在录像") << TrayIcon::kStartText;
        QTest::newRow("recording") << true << false << TrayIcon::Look::Recording
                                   << QStringLiteral("正在录像") << TrayIcon::kStopText;
        QTest::newRow("recording, locked")
            << true << true << TrayIcon::Look::PausedByLock
            << QStringLiteral("屏幕已锁定，录像暂停") << TrayIcon::kStopText;
    }

    void trayFollowsRecordingAndTheLock()
    {
        QFETCH(bool, recording);
        QFETCH(bool, locked);
        QFETCH(TrayIcon::Look, look);
        QFETCH(QString, says);
        QFETCH(QString, item);
        Rig rig;
        RunningProgram program(*rig.window);
        TrayIcon tray(rig.state, *rig.window, program);
        QCOMPARE(tray.look(), TrayIcon::Look::Idle);
        const QImage idlePicture = tray.icon().icon().pixmap(22).toImage();
        if (recording) {
            rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(0, 0, 255));
            rig.click("按钮1");
            for (int tick = 0; tick < 3; ++tick)
                rig.window->captureFrame();
        }
        tray.setPausedByLock(locked);
        QCOMPARE(tray.look(), look);
        QVERIFY2(tray.toolTip().contains(says), qPrintable(tray.toolTip()));
        QCOMPARE(tray.icon().toolTip(), tray.toolTip());
        QCOMPARE(tray.recordAction()->text(), item);
        QCOMPARE(
            tray.icon().icon().pixmap(22).toImage() == idlePicture, look == TrayIcon::Look::Idle);
        if (recording) {
            QVERIFY2(
                tray.toolTip().contains(QStringLiteral("本次 3 帧")), qPrintable(tray.toolTip()));
            // The clock of the count runs while recording, and only then.
            QVERIFY(tray.findChild<QTimer*>()->isActive());
            tray.recordAction()->trigger();
            QCOMPARE(rig.state.recording, 0);
            QCOMPARE(tray.look(), TrayIcon::Look::Idle);
            QCOMPARE(rig.button("按钮1")->text(), QStringLiteral("开始录像"));
            QVERIFY2(tray.toolTip().contains(QStringLiteral("未在录像，本次 3 帧")),
                qPrintable(tray.toolTip()));
        }
        QVERIFY(!tray.findChild<QTimer*>()->isActive());
    }

    // The tray's menu in its order, with the place where "删除最近…" goes: after the player's
    // items, before the program's own.
    void trayMenuHasItsItemsInOrder()
    {
        Rig rig;
        RunningProgram program(*rig.window);
        TrayIcon tray(rig.state, *rig.window, program);
        auto* forget = new QMenu(QStringLiteral("删除最近…"), tray.menu());
        tray.addForgetMenu(forget);
        QStringList texts;
        for (const QAction* action : tray.menu()->actions())
            texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(texts,
            QStringList(
                { QStringLiteral("开始录像"), QStringLiteral("播放"), QStringLiteral("搜索文字…"),
                    QStringLiteral("以前的录像…"), QStringLiteral("删除最近…"), QStringLiteral("-"),
                    QStringLiteral("登录时启动"), QStringLiteral("退出") }));
        QVERIFY(tray.autostartAction()->isCheckable());
    }

    // The tray's 播放, 搜索文字… and 以前的录像… open the player as 按钮2 does, with the search
    // field or the list of kept runs open in it; while it is open, recording cannot start.
    void trayOpensThePlayerAsAsked_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("searchOpen");
        QTest::addColumn<bool>("runsListed");
        QTest::newRow("播放") << QStringLiteral("trayPlay") << false << false;
        QTest::newRow("搜索文字…") << QStringLiteral("traySearch") << true << false;
        QTest::newRow("以前的录像…") << QStringLiteral("trayEarlierRuns") << false << true;
    }

    void trayOpensThePlayerAsAsked()
    {
        QFETCH(QString, action);
        QFETCH(bool, searchOpen);
        QFETCH(bool, runsListed);
        Rig rig;
        RunningProgram program(*rig.window);
        TrayIcon tray(rig.state, *rig.window, program);
        rig.click("按钮1");
        QCOMPARE(tray.look(), TrayIcon::Look::Recording);
        bool opened = false;
        bool searchSeen = false;
        bool runsSeen = false;
        bool recordEnabled = true;
        bool recordingWhileOpen = true;
        QElapsedTimer clock;
        QTimer probe;
        probe.setInterval(20);
        connect(&probe, &QTimer::timeout, [&] {
            PlayerWindow* player = rig.window->openedPlayer();
            if (!player)
                return;
            if (!opened)
                clock.start();
            opened = true;
            const auto* panel = player->findChild<SearchPanel*>();
            searchSeen = searchSeen || (panel && panel->isVisible());
            runsSeen = runsSeen || player->findChild<RunListDialog*>() != nullptr;
            recordEnabled = tray.recordAction()->isEnabled();
            // The tray's 开始录像 does nothing while the player is open.
            tray.toggleRecording();
            recordingWhileOpen = rig.state.recording == 1;
            if (clock.elapsed() > 400)
                player->close();
        });
        probe.start();
        tray.menu()->findChild<QAction*>(action)->trigger();
        // The player opens after the menu's event has been answered.
        QVERIFY(!rig.window->openedPlayer());
        QTRY_VERIFY(opened && !rig.window->openedPlayer());
        probe.stop();
        QCOMPARE(searchSeen, searchOpen);
        QCOMPARE(runsSeen, runsListed);
        QVERIFY(!recordEnabled);
        QVERIFY(!recordingWhileOpen);
        // As 按钮2 does, the opening stopped recording.
        QCOMPARE(rig.state.recording, 0);
        QCOMPARE(tray.look(), TrayIcon::Look::Idle);
        QVERIFY(tray.recordAction()->isEnabled());
    }

    // 登录时启动 writes the autostart entry and removes it again; a folder that cannot be made
    // leaves the item unchecked.
    void trayWritesTheAutostartEntry()
    {
        QTemporaryDir config;
        const QByteArray before = qgetenv("XDG_CONFIG_HOME");
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", before); });
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        Rig rig;
        RunningProgram program(*rig.window);
        TrayIcon tray(rig.state, *rig.window, program);
        const QString entry = config.filePath(QStringLiteral("autostart/lumetra.desktop"));
        QVERIFY(!tray.autostartAction()->isChecked());
        tray.autostartAction()->trigger();
        QVERIFY(tray.autostartAction()->isChecked());
        QVERIFY(readBytes(entry).contains("\nExec=lumetra\n"));
        struct stat status { };
        QCOMPARE(::stat(QFile::encodeName(entry).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(config.filePath(QStringLiteral("autostart"))).constData(),
                     &status),
            0);
        QCOMPARE(status.st_mode & 0777, 0700u);
        tray.autostartAction()->trigger();
        QVERIFY(!tray.autostartAction()->isChecked());
        QVERIFY(!QFileInfo::exists(entry));

        // A file where the folder belongs.
        QVERIFY(QDir(config.path()).rmdir(QStringLiteral("autostart")));
        QVERIFY(writeBytes(config.filePath(QStringLiteral("autostart")), "in the way"));
        tray.autostartAction()->trigger();
        QVERIFY(!tray.autostartAction()->isChecked());
        QCOMPARE(readBytes(config.filePath(QStringLiteral("autostart"))), QByteArray("in the way"));
    }

    void laysOutTheWindow()
    {
        Rig rig;
        QCOMPARE(rig.window->windowTitle(), QStringLiteral("Lumetra屏幕录像"));
        QCOMPARE(rig.window->geometry(), QRect(50, 50, 170, 70));
        struct Expected {
            const char* name;
            QRect geometry;
            QString caption;
            int pixelSize;
        };
        for (const Expected& e : { Expected { "按钮1", QRect(0, 0, 104, 40), "屏幕录像", 21 },
                 Expected { "按钮2", QRect(112, 0, 56, 40), "播放", 20 } }) {
            QPushButton* button = rig.button(e.name);
            QVERIFY2(button, e.name);
            QCOMPARE(button->geometry(), e.geometry);
            QCOMPARE(button->text(), e.caption);
            QCOMPARE(button->font().pixelSize(), e.pixelSize);
            QCOMPARE(button->font().families().value(0), QStringLiteral("宋体"));
            QCOMPARE(button->font().weight(), QFont::Normal);
        }
        QVERIFY(rig.timer());
        QVERIFY(!rig.timer()->isActive());
    }

    void makesTheFrameDirectoryAtCreation()
    {
        Rig rig;
        QVERIFY(QFileInfo(rig.homeFile(QStringLiteral("Ostrel"))).isDir());
    }

    void togglesRecording()
    {
        Rig rig;
        rig.click("按钮1");
        QCOMPARE(rig.state.recording, 1);
        QCOMPARE(rig.button("按钮1")->text(), QStringLiteral("停止录像"));
        QVERIFY(rig.timer()->isActive());
        QCOMPARE(rig.timer()->interval(), 300);
        rig.click("按钮1");
        QCOMPARE(rig.state.recording, 0);
        QCOMPARE(rig.button("按钮1")->text(), QStringLiteral("开始录像"));
        QVERIFY(!rig.timer()->isActive());
    }

    void tellsTheCaptureWhetherRecordingRuns()
    {
        Rig rig;
        rig.click("按钮1");
        rig.click("按钮1");
        rig.click("按钮1");
        PlayerCloser closer;
        closer.arm(rig);
        rig.click("按钮2");
        QCOMPARE(rig.grabber.recordingStates, (std::vector<bool> { true, false, true, false }));
    }

    void capturesNumberedFrames()
    {
        Rig rig;
        const QByteArray bitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(200, 40, 90));
        rig.grabber.nextBitmap = bitmap;
        rig.window->captureFrame();
        rig.window->captureFrame();

        QCOMPARE(rig.state.shotNumber, 2);
        QCOMPARE(rig.grabber.requests.size(), std::size_t(2));
        QCOMPARE(rig.grabber.requests[0], QSize(1250, 960));
        // The bitmap went through the scratch file, which stays.
        QFile scratch(rig.bitmapFile());
        QVERIFY(scratch.open(QIODevice::ReadOnly));
        QCOMPARE(scratch.readAll(), bitmap);
        QCOMPARE(rig.converter.calls.size(), std::size_t(2));
        for (int n = 1; n <= 2; ++n) {
            const RecordingConverter::Call& call = rig.converter.calls[n - 1];
            QCOMPARE(call.source, QStringLiteral("D:\\Ostrel\\截图.BMP"));
            QCOMPARE(call.destination, FrameStore::framePath(n));
            QCOMPARE(call.progressive, false);
            QCOMPARE(call.qualityPercent, 75);
            QCOMPARE(call.replaceExisting, true);
            QCOMPARE(call.dotsPerInch, 0);
            // The first frame of a recording is written even below the disk's reserve.
            QCOMPARE(call.reserve, n == 1 ? Reserve::MayUse : Reserve::Keep);
            const QImage frame = decodeWholeJpeg(rig.frameFile(n));
            QCOMPARE(frame.size(), QSize(1250, 960));
            QVERIFY(qAbs(qRed(frame.pixel(600, 400)) - 200) <= 3);
        }
    }

    void theTimerDrivesTheCapture()
    {
        Rig rig;
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(0, 0, 255));
        rig.click("按钮1");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rig.frameFile(2)), 3000);
        rig.click("按钮1");
        const qint32 last = rig.state.shotNumber;
        QTest::qWait(700);
        QCOMPARE(rig.state.shotNumber, last);
        QVERIFY(!QFileInfo::exists(rig.frameFile(last + 1)));
    }

    void numbersContinueAcrossRecordings()
    {
        Rig rig;
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(0, 128, 0));
        rig.click("按钮1");
        rig.window->captureFrame();
        rig.window->captureFrame();
        rig.click("按钮1");
        rig.click("按钮1");
        rig.window->captureFrame();
        rig.click("按钮1");
        QCOMPARE(rig.state.shotNumber, 3);
        QVERIFY(QFileInfo::exists(rig.frameFile(3)));
        // The player in between does not reset the numbers either.
        PlayerCloser closer;
        closer.arm(rig);
        rig.click("按钮2");
        rig.click("按钮1");
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 4);
        QVERIFY(QFileInfo::exists(rig.frameFile(4)));
    }

    // A bitmap under each spelling, as copied from another system: the capture and its conversion
    // reach the same one, so the frame shows the screen and not a stale bitmap.
    void captureAndConversionReachOneBitmap()
    {
        Rig rig;
        const QByteArray stale = solidBmpFile(FrameStore::kFrameSize, qRgb(255, 0, 0));
        QVERIFY(writeBytes(rig.homeFile(QStringLiteral("Ostrel/截图.bmp")), stale));
        QVERIFY(writeBytes(rig.homeFile(QStringLiteral("Ostrel/截图.BMP")), stale));
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(0, 0, 255));
        rig.window->captureFrame();
        const QImage frame = decodeWholeJpeg(rig.frameFile(1));
        QVERIFY(!frame.isNull());
        QVERIFY(colorsNear(frame.pixel(600, 400), qRgb(0, 0, 255), 8));
    }

    // While the session is locked a tick grabs nothing and hands the reader nothing: its frame is
    // the last one from before the lock, a link marked paused; before the recording's first frame
    // there is nothing to hold and the number is given back. Once unlocked, ticks capture again.
    void aLockedSessionIsNotCaptured()
    {
        Rig rig;
        rig.click("按钮1");
        rig.window->followSessionLock(true);
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(255, 0, 0));
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 0);
        QVERIFY(rig.grabber.requests.empty());

        rig.window->followSessionLock(false);
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 1);
        rig.window->followSessionLock(true);
        QVERIFY(rig.window->sessionLocked());
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(0, 255, 0));
        const std::size_t grabs = rig.grabber.requests.size();
        const std::size_t conversions = rig.converter.calls.size();
        for (int tick = 0; tick < 3; ++tick)
            rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 4);
        QCOMPARE(rig.grabber.requests.size(), grabs);
        QCOMPARE(rig.converter.calls.size(), conversions);
        for (int n = 2; n <= 4; ++n) {
            QCOMPARE(inodeOf(rig.frameFile(n)), inodeOf(rig.frameFile(1)));
            QCOMPARE(rig.kindOf(n), FrameKind::Paused);
        }
        QVERIFY(rig.notifier.notifications.isEmpty());

        rig.window->followSessionLock(false);
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 5);
        QCOMPARE(rig.kindOf(5), FrameKind::NewPicture);
        QVERIFY(colorsNear(decodeWholeJpeg(rig.frameFile(5)).pixel(600, 400), qRgb(0, 255, 0), 8));
    }

    // Forgetting while recording, between two ticks: a stretch that is the whole run becomes one
    // black picture under every number, marked forgotten; the next tick that finds the screen
    // unchanged writes its picture anew rather than hold the black one.
    void forgetsWhileRecording()
    {
        Rig rig;
        rig.click("按钮1");
        const QByteArray red = solidBmpFile(FrameStore::kFrameSize, qRgb(230, 30, 30));
        rig.grabber.nextBitmap = red;
        for (int tick = 0; tick < 3; ++tick)
            rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 3);
        QVERIFY(rig.window->forgetRecent(5 * 60'000));
        for (int n = 1; n <= 3; ++n) {
            QVERIFY(
                colorsNear(decodeWholeJpeg(rig.frameFile(n)).pixel(600, 400), qRgb(0, 0, 0), 8));
            QCOMPARE(rig.kindOf(n), FrameKind::Forgotten);
        }
        QCOMPARE(inodeOf(rig.frameFile(3)), inodeOf(rig.frameFile(1)));
        rig.grabber.nextCapture = ScreenCapture::samePicture(red);
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 4);
        QVERIFY(inodeOf(rig.frameFile(4)) != inodeOf(rig.frameFile(3)));
        QVERIFY(
            colorsNear(decodeWholeJpeg(rig.frameFile(4)).pixel(600, 400), qRgb(230, 30, 30), 8));
        QCOMPARE(rig.kindOf(4), FrameKind::NewPicture);
        rig.click("按钮1");
    }

    // A tick with no new picture holds the frame before it, so that no number is left without a
    // file; before the first picture of a recording there is nothing to hold, and the tick gives
    // its number back.
    void aTickWithoutAPictureHoldsTheFrameBefore()
    {
        Rig rig;
        rig.click("按钮1");
        rig.grabber.nextCapture = ScreenCapture::nothing(ScreenCapture::Problem::NotYet);
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 0);
        QCOMPARE(QFileInfo(rig.bitmapFile()).size(), 0);
        QVERIFY(!QFileInfo::exists(rig.frameFile(1)));
        QVERIFY(rig.converter.calls.empty());

        rig.grabber.nextCapture.reset();
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(255, 255, 0));
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 1);
        QVERIFY(
            colorsNear(decodeWholeJpeg(rig.frameFile(1)).pixel(600, 400), qRgb(255, 255, 0), 8));
        for (const ScreenCapture::Problem problem :
            { ScreenCapture::Problem::Failed, ScreenCapture::Problem::SourceGone }) {
            rig.grabber.nextCapture = ScreenCapture::nothing(problem);
            rig.window->captureFrame();
        }
        QCOMPARE(rig.state.shotNumber, 3);
        for (int n = 2; n <= 3; ++n) {
            QCOMPARE(inodeOf(rig.frameFile(n)), inodeOf(rig.frameFile(1)));
            QCOMPARE(rig.kindOf(n), FrameKind::Held);
        }
        QCOMPARE(rig.kindOf(1), FrameKind::NewPicture);
        QCOMPARE(rig.converter.calls.size(), std::size_t(1));
        QCOMPARE(rig.state.recording, 1);
        QVERIFY(rig.timer()->isActive());

        // A new recording holds nothing of the one before.
        rig.click("按钮1");
        rig.click("按钮1");
        rig.grabber.nextCapture = ScreenCapture::nothing(ScreenCapture::Problem::NotYet);
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 3);
        QVERIFY(!QFileInfo::exists(rig.frameFile(4)));
    }

    void recordsOnWhenTheFrameFolderCannotBeMade()
    {
        // A file stands where the folder should be.
        Rig rig(RigSetup::FileInTheWay);
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(10, 20, 30));
        rig.click("按钮1");
        for (int n = 0; n < 3; ++n)
            rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 3);
        QCOMPARE(rig.state.recording, 1);
        QVERIFY(QFileInfo(rig.homeFile(QStringLiteral("Ostrel"))).isFile());
        QCOMPARE(
            QDir(rig.homePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("Ostrel") });
    }

    void recordsOnInAReadOnlyHome()
    {
        QTemporaryDir home;
        const TmpfsMount readOnly(home.path(), QStringLiteral("ro,size=1m"));
        if (!readOnly.mounted())
            QSKIP("no right to mount a read-only tmpfs here");
        Rig rig(home.path());
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Ostrel"))));
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(10, 20, 30));
        rig.click("按钮1");
        rig.window->captureFrame();
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 2);
        QVERIFY(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void aFullDiskLeavesNoBrokenFrameAndRecordingGoesOn()
    {
        QTemporaryDir home;
        const TmpfsMount disk(home.path(), QStringLiteral("size=6m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        Rig rig(home.path());
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(200, 100, 50));
        rig.click("按钮1");
        rig.window->captureFrame();
        QVERIFY(!decodeWholeJpeg(rig.frameFile(1)).isNull());

        // Fill the disk up to a few kilobytes, less than a frame needs.
        QFile filler(home.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) { }
        filler.close();
        for (int n = 2; n <= 3; ++n) {
            rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(200, 100, 50 + n));
            QThread::msleep(RecorderWindow::kCaptureIntervalMs); // a tick later, without its tick
            rig.window->captureFrame();
            // No new picture fits: the frame before holds, a name and no data.
            QCOMPARE(inodeOf(rig.frameFile(n)), inodeOf(rig.frameFile(1)));
        }
        QCOMPARE(rig.state.shotNumber, 3);
        QCOMPARE(QDir(rig.homeFile(QStringLiteral("Ostrel")))
                     .entryList({ ".lumetra-*" }, QDir::Files | QDir::Hidden | QDir::System),
            QStringList());
        QVERIFY(!decodeWholeJpeg(rig.frameFile(1)).isNull());

        // Space again: frames again, from the next tick on.
        QVERIFY(filler.remove());
        QThread::msleep(RecorderWindow::kCaptureIntervalMs);
        rig.window->captureFrame();
        QVERIFY(colorsNear(
            decodeWholeJpeg(rig.frameFile(4)).pixel(600, 400), qRgb(200, 100, 50 + 3), 8));
        QCOMPARE(rig.state.recording, 1);
    }

    // A still screen (the capture says the picture is the same): every frame is the same file,
    // stored once; a change is encoded anew. A new run numbers from 1 again, and the run before is
    // kept whole, its still frames still one file.
    void aStillScreenIsStoredOnce()
    {
        QTemporaryDir home;
        {
            Rig rig(home.path());
            rig.click("按钮1");
            const QByteArray red = solidBmpFile(FrameStore::kFrameSize, qRgb(220, 30, 30));
            rig.grabber.nextCapture = ScreenCapture::newPicture(red);
            rig.window->captureFrame();
            rig.grabber.nextCapture = ScreenCapture::samePicture(red);
            for (int n = 2; n <= 4; ++n)
                rig.window->captureFrame();
            for (int n = 2; n <= 4; ++n) {
                QCOMPARE(inodeOf(rig.frameFile(n)), inodeOf(rig.frameFile(1)));
                QCOMPARE(rig.kindOf(n), FrameKind::SamePicture);
            }
            QCOMPARE(linkCount(rig.frameFile(1)), 4);
            QCOMPARE(rig.converter.calls.size(), std::size_t(1));
            QVERIFY(colorsNear(
                decodeWholeJpeg(rig.frameFile(4)).pixel(600, 400), qRgb(220, 30, 30), 8));

            const QByteArray blue = solidBmpFile(FrameStore::kFrameSize, qRgb(30, 30, 220));
            rig.grabber.nextCapture = ScreenCapture::newPicture(blue);
            rig.window->captureFrame();
            rig.grabber.nextCapture = ScreenCapture::samePicture(blue);
            rig.window->captureFrame();
            QVERIFY(inodeOf(rig.frameFile(5)) != inodeOf(rig.frameFile(4)));
            QVERIFY(colorsNear(
                decodeWholeJpeg(rig.frameFile(5)).pixel(600, 400), qRgb(30, 30, 220), 8));
            QCOMPARE(inodeOf(rig.frameFile(6)), inodeOf(rig.frameFile(5)));
        }
        Rig again(home.path());
        again.click("按钮1");
        again.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(30, 220, 30));
        again.window->captureFrame();
        QVERIFY(
            colorsNear(decodeWholeJpeg(again.frameFile(1)).pixel(600, 400), qRgb(30, 220, 30), 8));
        QCOMPARE(linkCount(again.frameFile(1)), 1);
        again.keeper.waitUntilIdle();
        QVERIFY(!QFile::exists(again.frameFile(2)));
        const std::vector<KeptRun> kept = again.keeper.keptRuns();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().frames, 6);
        const QString run
            = again.homeFile(QStringLiteral("Ostrel/以前的录像/") + kept.front().name);
        QCOMPARE(linkCount(run + QStringLiteral("/截图1.jpg")), 4);
        QVERIFY(colorsNear(decodeWholeJpeg(run + QStringLiteral("/截图4.jpg")).pixel(600, 400),
            qRgb(220, 30, 30), 8));
        QVERIFY(colorsNear(decodeWholeJpeg(run + QStringLiteral("/截图6.jpg")).pixel(600, 400),
            qRgb(30, 30, 220), 8));
    }

    // Where the run before cannot be set aside (here something is in the way of the keeping's
    // folder), recording writes over none of it: no frame, not its index. The ticks give their
    // numbers back, and the desktop is told why.
    void writesNothingWhileTheRunBeforeCannotBeSetAside()
    {
        QTemporaryDir home;
        {
            Rig earlier(home.path());
            earlier.grabber.nextBitmap = solidBmpFile(QSize(1250, 960), qRgb(220, 30, 30));
            earlier.click("按钮1");
            earlier.window->captureFrame();
            earlier.window->captureFrame();
            earlier.click("按钮1");
        }
        const QString frame = home.filePath(QStringLiteral("Ostrel/截图1.jpg"));
        const QString index = home.filePath(QStringLiteral("Ostrel/.lumetra/index.sqlite"));
        const QByteArray frameBefore = readBytes(frame);
        const QByteArray indexBefore = readBytes(index);
        QVERIFY(!frameBefore.isEmpty() && !indexBefore.isEmpty());
        QVERIFY(writeBytes(home.filePath(QStringLiteral("Ostrel/.lumetra/keeping")), "in the way"));
        Rig rig(home.path());
        rig.grabber.nextBitmap = solidBmpFile(QSize(1250, 960), qRgb(30, 220, 30));
        rig.click("按钮1");
        rig.window->captureFrame();
        rig.window->captureFrame();
        QCOMPARE(rig.state.shotNumber, 0);
        rig.click("按钮1");
        QCOMPARE(readBytes(frame), frameBefore);
        QCOMPARE(readBytes(index), indexBefore);
        QTRY_VERIFY(!rig.runsNotifier.notifications.isEmpty());
        QCOMPARE(
            rig.runsNotifier.notifications.front().first, QStringLiteral("上一段录像无法移开"));
    }

    // "The same picture" is the capture's word, not a guess from file times: on a file system
    // that keeps times to the second, two pictures within a second are two frames all the same.
    void aChangeWithinASecondIsANewFrameOnCoarseTimes()
    {
        QTemporaryDir home;
        const CoarseTimesDisk disk(home.path());
        if (!disk.mounted())
            QSKIP("no right to loop-mount an ext4 image here");
        Rig rig(home.path());
        rig.click("按钮1");
        const QRgb shades[] = { qRgb(20, 20, 20), qRgb(235, 235, 235), qRgb(20, 20, 20) };
        for (const QRgb shade : shades) {
            rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, shade);
            rig.window->captureFrame();
        }
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(
                colorsNear(decodeWholeJpeg(rig.frameFile(n)).pixel(600, 400), shades[n - 1], 8),
                qPrintable(QString::number(n)));
        QVERIFY(inodeOf(rig.frameFile(2)) != inodeOf(rig.frameFile(1)));
        QVERIFY(inodeOf(rig.frameFile(3)) != inodeOf(rig.frameFile(2)));
    }

    // Recording never fills the disk, and leaves no gap: below the reserve, a tick with a new
    // picture holds the frame before it (a link, no data), marked held, and new pictures are
    // written again once there is space.
    void keepsTheDisksReserve()
    {
        QTemporaryDir home;
        const TmpfsMount disk(home.path(), QStringLiteral("size=40m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        Rig rig(home.path());
        rig.click("按钮1");
        int shade = 0;
        const auto nextScreen = [&] {
            QImage screen = busyPicture(FrameStore::kFrameSize);
            screen.setPixel(0, 0, qRgb(++shade, 0, 0));
            rig.grabber.nextBitmap = bmpFileOf(screen);
        };
        nextScreen();
        rig.window->captureFrame();
        QVERIFY(!decodeWholeJpeg(rig.frameFile(1)).isNull());
        const qint64 frameBytes = QFileInfo(rig.frameFile(1)).size();

        // Room left for about two more frames above the reserve.
        const qint64 reserve = DiskReserve::reserveFor(diskSize(home.path()));
        QVERIFY(fillUntilFree(home.filePath(QStringLiteral("filler")), home.path(),
            reserve + 2 * frameBytes + frameBytes / 2));
        for (int n = 2; n <= 8; ++n) {
            nextScreen();
            QThread::msleep(RecorderWindow::kCaptureIntervalMs); // a tick later, without its tick
            rig.window->captureFrame();
            QVERIFY2(freeBytes(home.path()) >= reserve, qPrintable(QString::number(n)));
        }
        QCOMPARE(rig.state.shotNumber, 8);
        QCOMPARE(framesIn(rig.homeFile(QStringLiteral("Ostrel"))),
            (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8 }));
        std::set<unsigned long long> pictures;
        for (int n = 1; n <= 8; ++n) {
            QVERIFY(!decodeWholeJpeg(rig.frameFile(n)).isNull());
            pictures.insert(inodeOf(rig.frameFile(n)));
        }
        QVERIFY2(pictures.size() >= 2 && pictures.size() < 8,
            qPrintable(QString::number(pictures.size())));
        QCOMPARE(rig.kindOf(8), FrameKind::Held);
        QCOMPARE(inodeOf(rig.frameFile(8)), inodeOf(rig.frameFile(7)));

        QVERIFY(QFile::remove(home.filePath(QStringLiteral("filler"))));
        nextScreen();
        QThread::msleep(RecorderWindow::kCaptureIntervalMs);
        rig.window->captureFrame();
        QCOMPARE(rig.kindOf(9), FrameKind::NewPicture);
        QVERIFY(inodeOf(rig.frameFile(9)) != inodeOf(rig.frameFile(8)));
        QCOMPARE(rig.state.recording, 1);
    }

    // A recording that starts below the reserve writes its first picture, so that its ticks have
    // one to hold, and nothing new after it.
    void theFirstFrameIsWrittenBelowTheReserve()
    {
        QTemporaryDir home;
        const TmpfsMount disk(home.path(), QStringLiteral("size=100m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        // Room below the reserve for the scratch bitmap and a frame, and nothing above it.
        const qint64 reserve = DiskReserve::reserveFor(diskSize(home.path()));
        QVERIFY(fillUntilFree(
            home.filePath(QStringLiteral("filler")), home.path(), reserve - (2 << 20)));
        Rig rig(home.path());
        rig.click("按钮1");
        for (const QRgb color : { qRgb(200, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 200) }) {
            rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, color);
            rig.window->captureFrame();
        }
        QVERIFY(colorsNear(decodeWholeJpeg(rig.frameFile(1)).pixel(600, 400), qRgb(200, 0, 0), 8));
        for (int n = 2; n <= 3; ++n) {
            QCOMPARE(inodeOf(rig.frameFile(n)), inodeOf(rig.frameFile(1)));
            QCOMPARE(rig.kindOf(n), FrameKind::Held);
        }
        // The desktop is told once the episode lasts, with the reserve as the cause.
        for (int n = 4; n <= RecordingHealth::kTroubleTicks + 1; ++n)
            rig.window->captureFrame();
        QCOMPARE(rig.notifier.notifications.size(), 1);
        QCOMPARE(rig.notifier.notifications[0].first, QStringLiteral("录像写不进新画面"));
        QVERIFY(rig.notifier.notifications[0].second.contains(QStringLiteral("保留")));
    }

    // Every frame has its own capture time, also the frames of a still stretch, which share one
    // file and its times.
    void everyFrameHasItsOwnTime()
    {
        Rig rig;
        rig.click("按钮1");
        const QByteArray picture = solidBmpFile(FrameStore::kFrameSize, qRgb(90, 90, 200));
        rig.grabber.nextCapture = ScreenCapture::newPicture(picture);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        rig.window->captureFrame();
        rig.grabber.nextCapture = ScreenCapture::samePicture(picture);
        QThread::msleep(1100);
        rig.window->captureFrame();
        rig.grabber.nextCapture = ScreenCapture::nothing(ScreenCapture::Problem::Failed);
        QThread::msleep(1100);
        rig.window->captureFrame();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(inodeOf(rig.frameFile(3)), inodeOf(rig.frameFile(1)));

        std::vector<FrameTime> times;
        for (int n = 1; n <= 3; ++n) {
            const std::optional<FileInfo> file = rig.files.fileInfo(FrameStore::framePath(n));
            QVERIFY(file);
            times.push_back(FrameTime::of(rig.index, n, *file));
        }
        QVERIFY(times[0].capturedMs >= before && times[2].capturedMs <= after);
        QVERIFY(times[1].capturedMs - times[0].capturedMs >= 1000);
        QVERIFY(times[2].capturedMs - times[1].capturedMs >= 1000);
        QCOMPARE(times[0].kind, FrameKind::NewPicture);
        QCOMPARE(times[1].kind, FrameKind::SamePicture);
        QCOMPARE(times[2].kind, FrameKind::Held);

        // A frame file replaced behind the recorder's back tells its own time.
        QVERIFY(writeBytes(rig.frameFile(2), readBytes(rig.frameFile(1))));
        const std::optional<FileInfo> replaced = rig.files.fileInfo(FrameStore::framePath(2));
        QCOMPARE(
            FrameTime::of(rig.index, 2, *replaced).capturedMs, replaced->modifiedNs / 1'000'000);
    }

    // The desktop hears of an episode without new pictures once, when it has lasted, and once
    // more when it is over; a tick that fails alone says nothing.
    void tellsTheDesktopWhenPicturesStopAndComeBack()
    {
        Rig rig;
        rig.click("按钮1");
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(10, 120, 10));
        rig.window->captureFrame();
        const auto capture = [&](const ScreenCapture& capture, int ticks) {
            rig.grabber.nextCapture = capture;
            for (int n = 0; n < ticks; ++n)
                rig.window->captureFrame();
        };
        const ScreenCapture gone = ScreenCapture::nothing(ScreenCapture::Problem::SourceGone);
        const ScreenCapture same = ScreenCapture::samePicture(rig.grabber.nextBitmap);
        capture(gone, 1);
        capture(same, 1);
        QCOMPARE(rig.notifier.notifications.size(), 0);
        capture(gone, RecordingHealth::kTroubleTicks + 5);
        QCOMPARE(rig.notifier.notifications.size(), 1);
        QCOMPARE(rig.notifier.notifications[0].first, QStringLiteral("录像取不到屏幕画面"));
        QVERIFY(rig.notifier.notifications[0].second.contains(QStringLiteral("屏幕共享")));
        capture(same, 3);
        QCOMPARE(rig.notifier.notifications.size(), 2);
        QCOMPARE(rig.notifier.notifications[1].first, QStringLiteral("录像又取得到屏幕画面了"));
        // Every tick of it has its frame.
        QCOMPARE(framesIn(rig.homeFile(QStringLiteral("Ostrel"))).size(),
            std::size_t(rig.state.shotNumber));
    }

    // While idle, the recorder keeps nothing open in the frame folder: the disk behind it can be
    // ejected.
    void letsGoOfTheFrameFolderWhenRecordingStops()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        TmpfsMount disk(home.filePath(QStringLiteral("Ostrel")), QStringLiteral("size=40m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        Rig rig(home.path());
        rig.click("按钮1");
        rig.grabber.nextBitmap = solidBmpFile(FrameStore::kFrameSize, qRgb(1, 2, 3));
        for (int n = 0; n < 3; ++n)
            rig.window->captureFrame();
        QVERIFY(QFileInfo::exists(rig.homeFile(QStringLiteral("Ostrel/.lumetra/index.sqlite"))));
        rig.click("按钮1");
        QVERIFY2(disk.unmount(), "the frame folder's disk is still busy");
    }

    void playStopsRecordingAndOpensThePlayerModally()
    {
        Rig rig;
        rig.click("按钮1");
        PlayerCloser closer;
        closer.arm(rig);
        rig.click("按钮2");
        QCOMPARE(closer.title, QStringLiteral("Lumetra屏幕录像播放器"));
        QCOMPARE(closer.geometry.size(), QSize(740, 567));
        QVERIFY(closer.modal);
        QVERIFY(!closer.recorderTimerActive);
        // Closed: the recorder is idle and stays so.
        QCOMPARE(rig.state.recording, 0);
        QCOMPARE(rig.button("按钮1")->text(), QStringLiteral("开始录像"));
        QVERIFY(!rig.timer()->isActive());
        rig.click("按钮1");
        QCOMPARE(rig.state.recording, 1);
    }

    void playWhileIdleStillRenamesTheRecordButton()
    {
        Rig rig;
        PlayerCloser closer;
        closer.arm(rig);
        rig.click("按钮2");
        QCOMPARE(closer.title, QStringLiteral("Lumetra屏幕录像播放器"));
        QCOMPARE(rig.button("按钮1")->text(), QStringLiteral("开始录像"));
        QCOMPARE(rig.state.recording, 0);
    }

    // Asked to end from outside its windows (a signal), the program stops recording as 按钮1 does
    // (the index commits its last rows), closes the player, and ends its event loop and the
    // player's: exec() returns 0 in main.
    void endsAsTheButtonStopsRecording_data()
    {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("playerOpen");
        QTest::addColumn<QString>("caption");
        QTest::newRow("recording") << true << false << "开始录像";
        QTest::newRow("idle") << false << false << "屏幕录像";
        QTest::newRow("player open") << false << true << "开始录像";
    }
    void endsAsTheButtonStopsRecording()
    {
        QFETCH(bool, recording);
        QFETCH(bool, playerOpen);
        QFETCH(QString, caption);
        Rig rig;
        rig.window->show();
        RunningProgram program(*rig.window);
        if (recording) {
            rig.click("按钮1");
            rig.grabber.nextBitmap = solidBmpFile(QSize(1250, 960), qRgb(200, 20, 20));
            for (int n = 0; n < 3; ++n)
                rig.window->captureFrame();
        }
        bool playerReturned = false;
        bool playerWasOpen = false;
        QPointer<QWidget> player;
        if (playerOpen)
            QTimer::singleShot(0, rig.window.get(), [&] {
                rig.click("按钮2");
                playerReturned = true;
            });
        QTimer::singleShot(playerOpen ? 200 : 0, &program, [&] {
            player = QApplication::activeModalWidget();
            playerWasOpen = qobject_cast<PlayerWindow*>(player) != nullptr;
            program.end();
        });
        // Should it not end, the test does.
        QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);

        QCOMPARE(rig.state.recording, 0);
        QCOMPARE(rig.button("按钮1")->text(), caption);
        QVERIFY(!rig.timer()->isActive());
        QCOMPARE(playerReturned, playerOpen);
        QCOMPARE(playerWasOpen, playerOpen);
        // Closed, and gone with the call that opened it.
        QVERIFY(!player);
        if (recording)
            QCOMPARE(indexedFrames(rig.homePath, 3).size(), std::size_t(3));
    }

    // A later start of the program brings the recorder back from the taskbar, and the top-most
    // window of the program (the player, where it is open) takes the focus.
    void bringsTheTopMostWindowToTheFront_data()
    {
        QTest::addColumn<bool>("playerOpen");
        QTest::newRow("recorder") << false;
        QTest::newRow("player open") << true;
    }
    void bringsTheTopMostWindowToTheFront()
    {
        QFETCH(bool, playerOpen);
        Rig rig;
        rig.window->showMinimized();
        RunningProgram program(*rig.window);
        QWidget* activated = nullptr;
        if (playerOpen) {
            QTimer::singleShot(0, [&] {
                QWidget* player = QApplication::activeModalWidget();
                const auto closing = qScopeGuard([player] { player->close(); });
                program.bringToFront();
                QTRY_VERIFY(QApplication::activeWindow() == player);
                activated = qobject_cast<PlayerWindow*>(player);
            });
            rig.click("按钮2");
        } else {
            program.bringToFront();
            QTRY_VERIFY(QApplication::activeWindow() == rig.window.get());
            activated = rig.window.get();
        }
        QVERIFY(activated);
        QVERIFY(!(rig.window->windowState() & Qt::WindowMinimized));
        QVERIFY(rig.window->isVisible());
    }
};

QTEST_MAIN(TestRecorder)
#include "tst_recorder.moc"
