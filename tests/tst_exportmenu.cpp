// "导出视频…" on the real player window over real frame files: the context menu and Ctrl+E, the
// pause, the save dialog and its check box, the progress dialog and its cancel button while the
// export's thread is held, and the message box of a failed export.

#include "app/AppState.h"
#include "app/QtTexts.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/TextSearch.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegDecoder.h"
#include "player/ExportFileDialog.h"
#include "player/ExportJob.h"
#include "player/ExportMenu.h"
#include "player/PlayerWindow.h"
#include "text/TextReading.h"

#include "Fakes.h"
#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"
#include "TemporaryHome.h"
#include "TmpfsMount.h"
#include "VideoProbe.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

// Four frame colours: record() gives the first three to frames 1 to 3 and the fourth to the last
// frame, so each changing frame looks different from its neighbours.
const QRgb kColors[]
    = { qRgb(200, 40, 40), qRgb(40, 170, 60), qRgb(40, 60, 200), qRgb(220, 200, 40) };

// The real file system, with a gate that holds the export's thread at one frame until the test
// opens it; the player's own reads, on the event thread, pass.
class GatedFileSystem : public LocalFileSystem {
public:
    using LocalFileSystem::LocalFileSystem;
    using LocalFileSystem::readFileInto;
    // Only reads off the event thread are gated, so the window's own loads never block. The frame
    // is matched by name suffix, and an empty name means no gate at all.
    bool readFileInto(const QString& path, QByteArray& bytes, FileInfo* info) override
    {
        if (QThread::currentThread() != qApp->thread() && !held.isEmpty() && path.endsWith(held)) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Set before waiting so that hasReached() can tell the test the export's thread is
            // parked at this frame. It stays true after a later hold(), because hold() does not
            // clear it.
            reached = true;
            // Polled: the condition may change in another object's hands.
            while (!open && !(m_openWhen && m_openWhen()))
                m_opened.wait_for(lock, std::chrono::milliseconds(5));
        }
        // Once the gate opens, or if it was never closed, the read goes through to the real file
        // unchanged.
        return LocalFileSystem::readFileInto(path, bytes, info);
    }
    // Holds the export's thread when it reads the frame of that name, until release() or, when
    // given, until openWhen says so.
    void hold(const QString& name, std::function<bool()> openWhen = {})
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A new hold closes the gate again and replaces any earlier condition, so the next read of
        // this name waits.
        held = name;
        open = false;
        m_openWhen = std::move(openWhen);
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // The flag is set under the lock and the wakeup sent after it, so a waiting reader
            // that wakes sees open and leaves the loop.
            open = true;
        }
        m_opened.notify_all();
    }
    bool hasReached()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return reached;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    std::function<bool()> m_openWhen;
    QString held;
    // Starts open, so reads pass until hold() is called.
    bool open = true;
    bool reached = false;
};

// A player over a frame folder in a temporary home.
struct Rig {
    // Members are built in declaration order: the temporary home must exist before the path
    // mapping uses its path. The file system must exist before the index that reads through it.
    QTemporaryDir home;
    PathMapping paths { home.path() };
    GatedFileSystem files { paths };
    LocalFileFinder finder { paths };
    TurboJpegDecoder decoder;
    FakeScreenGrabber grabber;
    SqliteFrameIndex index { files };
    RecordingNotifier notifier;
    NoEarlierRuns noEarlierRuns;
    NoKeptRuns noKeptRuns;
    NoTextReading noReading;
    NoTextSearch noSearch;
    RecordingConverter converter;
    AppState state;
    std::unique_ptr<PlayerWindow> window;

    // Frames live in an Ostrel folder under the temporary home; without it, record() cannot write.
    Rig() { QDir(home.path()).mkdir(QStringLiteral("Ostrel")); }
    ~Rig()
    {
        // A held export's thread must end before the window waits for it.
        files.release();
        // The window is reset only after release(), so a thread parked in the gate can finish and
        // the window's wait for it can end.
        window.reset();
    }
    QString frameFile(int n) const
    {
        return home.filePath(QStringLiteral("Ostrel/截图%1.jpg").arg(n));
    }
    // Frames 1 to 3 of three colours, 4 to last - 1 hard links of 3, last of a fourth colour.
    bool record(int last)
    {
        // Each step is joined with &&, so the first failed write or link stops the rest and makes
        // record() return false.
        bool made = true;
        for (int n = 1; n <= 3; ++n)
            made = made
                && writeBytes(frameFile(n),
                    encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[n - 1]), 75));
        // Hard links give frames 4 to last - 1 exactly the bytes of frame 3. For record(41) that
        // makes a still stretch from frame 3 to frame 40.
        for (int n = 4; n < last; ++n)
            made = made
                && ::link(QFile::encodeName(frameFile(3)).constData(),
                       QFile::encodeName(frameFile(n)).constData())
                    == 0;
        return made
            && writeBytes(
                frameFile(last), encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[3]), 75));
    }
    PlayerWindow& open()
    {
        // The window is shown but not waited for; tests that send keys wait for it to become
        // active themselves.
        window = std::make_unique<PlayerWindow>(state,
            PlatformServices { grabber, converter, files, finder, decoder, index, notifier,
                noEarlierRuns, noKeptRuns, noReading, noSearch });
        window->show();
        return *window;
    }
    // These lookups return null when the dialog or job is gone, which the tests use to check that
    // a dialog has closed.
    ExportMenu* menu() const { return window->findChild<ExportMenu*>(); }
    QAction* action() const { return window->findChild<QAction*>(QStringLiteral("exportVideo")); }
    ExportFileDialog* fileDialog() const { return window->findChild<ExportFileDialog*>(); }
    QProgressDialog* progress() const
    {
        return window->findChild<QProgressDialog*>(QStringLiteral("exportProgress"));
    }
    QMessageBox* message() const
    {
        return window->findChild<QMessageBox*>(QStringLiteral("exportMessage"));
    }
    // Asks for the export and answers the save dialog with path.
    bool exportTo(const QString& path, bool squeezeStill = true) const
    {
        // The save dialog is window-modal, so trigger() returns with it still open and the test
        // can fill it in.
        action()->trigger();
        ExportFileDialog* dialog = fileDialog();
        if (!dialog)
            return false;
        // The check box is set before Save is clicked, so the export takes the chosen squeeze
        // setting.
        dialog->findChild<QCheckBox*>(QStringLiteral("squeezeStill"))->setChecked(squeezeStill);
        dialog->selectFile(path);
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        // A missing dialog or Save button makes exportTo() return false, which the caller's
        // QVERIFY turns into a failure.
        if (!save)
            return false;
        QTest::mouseClick(save, Qt::LeftButton);
        return true;
    }
    QStringList entries() const
    {
        // Hidden entries are listed too, so a leftover dot-named temporary file would show up
        // after a cancelled or stopped export.
        return QDir(home.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
};

class HomeVariable {
public:
    // Swaps HOME for the object's lifetime and restores the old value in the destructor. Copying
    // is deleted so the restore happens only once.
    explicit HomeVariable(const QString& home)
        : m_old(qgetenv("HOME"))
    {
        qputenv("HOME", QFile::encodeName(home));
    }
    ~HomeVariable() { qputenv("HOME", m_old); }
    HomeVariable(const HomeVariable&) = delete;
    HomeVariable& operator=(const HomeVariable&) = delete;

private:
    QByteArray m_old;
};

} // namespace

class TestExportMenu : public QObject {
    Q_OBJECT

    // The save dialog keeps its history there.
    const TemporaryHome m_home;

private slots:
    void offersTheExportOnTheContextMenu()
    {
        Rig rig;
        QVERIFY(rig.record(5));
        PlayerWindow& window = rig.open();
        QAction* action = rig.action();
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("导出视频…"));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
        // The action must be one of the window's own actions, because with ActionsContextMenu the
        // context menu is built from exactly those.
        QVERIFY(window.actions().contains(action));
        QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
    }

    void ctrlEOpensTheDialogFromTheSpeedBox()
    {
        Rig rig;
        QVERIFY(rig.record(5));
        PlayerWindow& window = rig.open();
        // Ctrl+E is only routed as a shortcut to an active window, so the test waits for
        // activation first.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* speedBox = window.findChild<QLineEdit*>(QStringLiteral("编辑框1"));
        speedBox->setFocus();
        QTest::keyClick(speedBox, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(rig.fileDialog());
        // The shortcut wins over the line edit: the speed box keeps its text, and the E does not
        // reach it.
        QCOMPARE(speedBox->text(), QStringLiteral("1.00"));
    }

    void pausesAndProposesAName_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("playing") << true;
        QTest::newRow("paused") << false;
    }

    void pausesAndProposesAName()
    {
        QFETCH(bool, playing);
        Rig rig;
        QVERIFY(rig.record(5));
        PlayerWindow& window = rig.open();
        // A freshly opened player is playing. The paused row toggles it off first, so both
        // starting states are covered.
        QCOMPARE(rig.state.playing, 1);
        if (!playing)
            window.togglePlayback();
        // The frame is moved by hand so the check after the trigger shows that pausing does not
        // move the position.
        rig.state.currentFrame = 3;
        rig.action()->trigger();

        // Paused through the player's own handler: flag, caption and timer agree.
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(window.findChild<QPushButton*>(QStringLiteral("按钮1"))->text(),
            QStringLiteral("播放"));
        QVERIFY(!window.findChild<QTimer*>(QStringLiteral("时钟1"))->isActive());
        QCOMPARE(rig.state.currentFrame, 3);

        ExportFileDialog* dialog = rig.fileDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("导出视频"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        // The proposed name is Lumetra- followed by an eight-digit date, a six-digit time and
        // .mp4.
        QVERIFY(dialog->selectedFiles().value(0).contains(
            QRegularExpression(QStringLiteral("/Lumetra-\\d{8}-\\d{6}\\.mp4$"))));
        auto* squeeze = dialog->findChild<QCheckBox*>(QStringLiteral("squeezeStill"));
        QVERIFY(squeeze && squeeze->isVisible());
        QCOMPARE(squeeze->text(), QStringLiteral("压缩静止片段"));
        QVERIFY(squeeze->isChecked());
    }

    void proposesTheVideosFolder_data()
    {
        QTest::addColumn<bool>("videosFolder");
        QTest::addColumn<QString>("expected"); // under home
        QTest::newRow("with a Videos folder") << true << "Videos/Lumetra-20261213-090705.mp4";
        QTest::newRow("without one") << false << "Lumetra-20261213-090705.mp4";
    }

    void proposesTheVideosFolder()
    {
        QFETCH(bool, videosFolder);
        QFETCH(QString, expected);
        QTemporaryDir home;
        if (videosFolder)
            QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Videos")));
        // HOME is pointed at the temporary folder, so the proposal does not depend on the real
        // home. The time 2026-12-13 09:07:05 gives 20261213-090705.
        const HomeVariable variable(home.path());
        const QDateTime when(QDate(2026, 12, 13), QTime(9, 7, 5));
        QCOMPARE(ExportFileDialog::defaultPath(when), home.filePath(expected));
    }

    void exportsThroughTheDialogs_data()
    {
        QTest::addColumn<bool>("squeezeStill");
        QTest::addColumn<int>("videoFrames");
        // Frames 1 to 3, 4 to 40 like 3 (a still stretch of 38), 41.
        QTest::newRow("still stretches squeezed") << true << 1 + 1 + 30 + 1;
        QTest::newRow("every frame kept") << false << 41;
    }

    void exportsThroughTheDialogs()
    {
        QFETCH(bool, squeezeStill);
        QFETCH(int, videoFrames);
        Rig rig;
        QVERIFY(rig.record(41));
        rig.open();
        const QString video = rig.home.filePath(QStringLiteral("video.mp4"));
        QVERIFY(rig.exportTo(video, squeezeStill));
        // The job exists as soon as Save is clicked, and the progress dialog is already there for
        // it.
        QVERIFY(rig.menu()->job());
        QProgressDialog* progress = rig.progress();
        QVERIFY(progress);
        QCOMPARE(progress->windowModality(), Qt::WindowModal);
        // The job is given up to a minute to finish. The progress dialog must then close, and no
        // message box may appear.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.menu()->job(), 60000);
        QTRY_VERIFY(!rig.progress());
        QVERIFY(!rig.message());
        const VideoInfo info = probeVideo(video);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, videoFrames);
    }

    void showsProgressAndCancels()
    {
        Rig rig;
        QVERIFY(rig.record(41));
        PlayerWindow& window = rig.open();
        rig.files.hold(QStringLiteral("截图3.jpg"));
        const QString video = rig.home.filePath(QStringLiteral("video.mp4"));
        QVERIFY(rig.exportTo(video));
        QProgressDialog* progress = rig.progress();
        QVERIFY(progress);
        // The test waits until the export's thread is parked at frame 3 before reading the label,
        // so the count is fixed at 2.
        QTRY_VERIFY(rig.files.hasReached());
        // Frames 1 and 2 done while the export's thread waits at frame 3: the event thread runs.
        auto* label = progress->findChild<QLabel*>();
        QTRY_VERIFY(label->text().startsWith(QStringLiteral("已处理 2 / 41 帧")));
        QVERIFY(progress->isVisible());
        // The time left, once a second of work tells how fast it goes.
        QTRY_VERIFY(label->text().contains(QStringLiteral("剩余时间约 ")));
        // Resizing the window while the window-modal progress is up shows that the event thread
        // still serves the player.
        window.resize(800, 600);
        QCOMPARE(window.size(), QSize(800, 600));

        QPushButton* cancel = nullptr;
        for (QPushButton* button : progress->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("取消"))
                cancel = button;
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Cancel is clicked while the thread is held and the gate is opened only afterwards, so
        // the thread meets the cancellation when it resumes.
        rig.files.release();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.menu()->job(), 30000);
        QVERIFY(!rig.message());
        // After cancelling, only the Ostrel folder is left in the home: no partial video and no
        // temporary file.
        QCOMPARE(rig.entries(), QStringList { QStringLiteral("Ostrel") });
    }

    void writesFramesDoneAndTimeLeft_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("at the start") << 0 << 41 << 0 << "已处理 0 / 41 帧\n正在估算剩余时间…";
        // Under a second of work, here 900 ms, no estimate is given yet.
        QTest::newRow("too soon to tell")
            << 5 << 41 << 900 << "已处理 5 / 41 帧\n正在估算剩余时间…";
        // 10 frames in 5000 ms is 500 ms a frame; 30 frames remain, so 15 s are left.
        QTest::newRow("seconds") << 10 << 40 << 5000 << "已处理 10 / 40 帧\n剩余时间约 15 秒";
        // 1 frame in 2000 ms leaves 99 frames at 2 s each, 198 s, shown as 3 min 18 s.
        QTest::newRow("minutes") << 1 << 100 << 2000 << "已处理 1 / 100 帧\n剩余时间约 3 分 18 秒";
        QTest::newRow("done") << 40 << 40 << 7000 << "已处理 40 / 40 帧\n剩余时间约 0 秒";
    }

    void writesFramesDoneAndTimeLeft()
    {
        QFETCH(int, done);
        QFETCH(int, frames);
        QFETCH(int, elapsedMs);
        QFETCH(QString, text);
        QCOMPARE(ExportJob::progressText(done, frames, elapsedMs), text);
    }

    void closingThePlayerStopsTheExport()
    {
        Rig rig;
        QVERIFY(rig.record(41));
        rig.open();
        // Held at frame 3 until the window, going, has asked the export to stop.
        std::atomic<ExportJob*> going { nullptr };
        // The gate opens only once the job reports stopping(), so the export can only end through
        // the window asking it to stop.
        rig.files.hold(QStringLiteral("截图3.jpg"), [&going] {
            const ExportJob* job = going.load();
            return job && job->stopping();
        });
        QVERIFY(rig.exportTo(rig.home.filePath(QStringLiteral("video.mp4"))));
        const QPointer<ExportJob> job = rig.menu()->job();
        QVERIFY(job);
        going = job.data();
        QTRY_VERIFY(rig.files.hasReached());
        // Destroying the window must stop and delete the job before reset() returns. The QPointer
        // is null straight afterwards, and no video is left behind.
        rig.window.reset();
        QVERIFY(!job);
        QCOMPARE(rig.entries(), QStringList { QStringLiteral("Ostrel") });
    }

    void tellsWhyAnExportFailed_data()
    {
        QTest::addColumn<QString>("target"); // under home
        QTest::addColumn<QString>("text");
        QTest::newRow("missing folder")
            << "missing/video.mp4"
            << "无法在所选的文件夹中写入视频（No such file or directory）。";
        QTest::newRow("full disk") << "small/video.mp4"
                                   << "磁盘已满，视频没有导出。";
    }

    void tellsWhyAnExportFailed()
    {
        QFETCH(QString, target);
        QFETCH(QString, text);
        Rig rig;
        // Noise: a few frames make a video of megabytes.
        for (int n = 1; n <= 6; ++n) {
            QImage noise(FrameStore::kFrameSize, QImage::Format_RGB32);
            // Seeding with the frame number makes the noise the same on every run. Each quint32 is
            // one RGB32 pixel, so width values fill one scan line.
            QRandomGenerator random(n);
            for (int y = 0; y < noise.height(); ++y)
                random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
            QVERIFY(writeBytes(rig.frameFile(n), encodeJpeg(noise, 75)));
        }
        // Declared after the rig, so it is destroyed first and the tmpfs is unmounted before the
        // temporary home is removed.
        std::unique_ptr<TmpfsMount> disk;
        if (target.startsWith(QStringLiteral("small/"))) {
            QVERIFY(QDir(rig.home.path()).mkdir(QStringLiteral("small")));
            disk = std::make_unique<TmpfsMount>(
                rig.home.filePath(QStringLiteral("small")), QStringLiteral("size=512k"));
            if (!disk->mounted())
                QSKIP("no right to mount a tmpfs here");
        }
        rig.open();
        QVERIFY(rig.exportTo(rig.home.filePath(target)));
        QTRY_VERIFY_WITH_TIMEOUT(rig.message(), 60000);
        QCOMPARE(rig.message()->text(), text);
        QCOMPARE(rig.message()->windowModality(), Qt::WindowModal);
        // A failed export leaves no target file, and on the full disk no other file either.
        QVERIFY(!QFileInfo::exists(rig.home.filePath(target)));
        if (disk)
            QCOMPARE(QDir(rig.home.filePath(QStringLiteral("small")))
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList());
    }

    // The save dialog's and the message boxes' own buttons speak the program's language.
    void qtsOwnTextsAreChinese()
    {
        // The first comparison must run before the install, because the installed texts stay in
        // the application for the rest of the run.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("Save"));
        installChineseQtTexts(*QCoreApplication::instance());
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Save"), QStringLiteral("保存"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }

    void saysWhenThereIsNothingToExport()
    {
        // Nothing is recorded, so the Ostrel folder is empty. The trigger shows the message
        // instead of the save dialog.
        Rig rig;
        rig.open();
        rig.action()->trigger();
        QVERIFY(!rig.fileDialog());
        QVERIFY(rig.message());
        QCOMPARE(rig.message()->text(), QStringLiteral("没有可导出的帧。"));
    }
};

// A full QApplication is needed, since the tests show real windows and dialogs.
QTEST_MAIN(TestExportMenu)
#include "tst_exportmenu.moc"
