/*
 * Drives the player window over real files in a temporary home, with no recorder running. A Rig
 * writes a frame folder of solid-colour JPEGs. It wires the real file system, finder, JPEG decoder
 * and SQLite index through counting wrappers and fakes, and opens a PlayerWindow over one AppState
 * that outlives each window. Tests move playback by calling playbackTick themselves or by letting
 * the timer fire, then read back the AppState, the controls found by object name, the painted
 * picture and the counts of reads, decodes and look-ups. Kept runs are written by the Rig into
 * folders below the frame folder, each with its own index, while ListedRuns lets a test choose
 * what the catalogue lists and see which runs are held in use.
 */
#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/FrameIndex.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/TextSearch.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegDecoder.h"
#include "player/ExportFileDialog.h"
#include "player/ExportMenu.h"
#include "player/ForgetMenu.h"
#include "player/PlayerWindow.h"
#include "player/RunListDialog.h"
#include "player/SeekBar.h"
#include "text/TextReading.h"

#include "Fakes.h"
#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"
#include "TemporaryHome.h"
#include "VideoProbe.h"

#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Frame n of a Rig gets kColors[(n - 1) % 5], so neighbouring frames always differ and frame 6
// repeats frame 1's red; the forget test relies on that wrap.
const QRgb kColors[] = { qRgb(220, 20, 20), qRgb(20, 200, 30), qRgb(30, 40, 230),
    qRgb(240, 230, 20), qRgb(200, 30, 200) };

// A tolerance of 6 per colorsNear absorbs the rounding of quality-75 JPEG encoding and of scaling
// a solid picture.
bool near(QRgb a, QRgb b) { return colorsNear(a, b, 6); }

// The amber figures of the time stamp, told apart from the frames' colours darkened by its band.
bool stampFigure(QRgb color)
{
    // The thresholds keep the darkened band out of the count: kColors[0] at 105/255 becomes about
    // (90, 8, 8), whose red fails the test for more than 150.
    return qRed(color) > 150 && qGreen(color) > 100 && qBlue(color) < 150;
}

// The kept runs as a catalogue lists them: whatever the test sets, in that order.
class ListedRuns : public RunCatalogue {
public:
    // Each call is counted, so a test can prove the run list asked the catalogue once and no more.
    std::vector<KeptRun> keptRuns() override
    {
        ++listings;
        return runs;
    }
    // Limits and allowed bytes are left at their empty values, since no test here trims the
    // history.
    HistoryLimits limits() const override { return {}; }
    std::int64_t allowedBytes() override { return 0; }
    // A use of a run, listed in inUse while it lives.
    class Use : public RunUse {
    public:
        // Registers the directory on construction and drops it in the destructor, so inUse holds
        // exactly the runs whose Use objects are alive. Two uses of one directory list it twice,
        // and each destructor removes one entry.
        Use(QStringList& inUse, QString runDirectory)
            : m_inUse(inUse)
            , m_runDirectory(std::move(runDirectory))
        {
            m_inUse.append(m_runDirectory);
        }
        ~Use() override { m_inUse.removeOne(m_runDirectory); }

    private:
        QStringList& m_inUse;
        QString m_runDirectory;
    };
    // The current frame directory gets no Use, so inUse only ever lists kept runs.
    // choosesARunToPlay expects it empty after returning to the current run.
    std::unique_ptr<RunUse> useRun(const QString& runDirectory) override
    {
        return runDirectory == FrameStore::frameDirectory
            ? nullptr
            : std::make_unique<Use>(inUse, runDirectory);
    }
    // No run is reported deleted, so nothing the player shows is taken away during a test.
    std::vector<DeletedRun> deletedRuns() override { return {}; }

    std::vector<KeptRun> runs;
    int listings = 0;
    QStringList inUse;
};

// Milliseconds since the epoch of a local date and time.
qint64 msOf(const QDate& date, const QTime& time)
{
    // The date and time are read in the local time zone, matching the local times the stamps and
    // the run list print.
    return QDateTime(date, time).toMSecsSinceEpoch();
}

// A frame folder in a temporary home and a player over the real files, finder and decoder, which
// count what the player asks of them.
struct Rig {
    // Members are built in declaration order, so each wrapper is built after what it wraps. The
    // window, declared last, is destroyed first, before the services it was given.
    QTemporaryDir home;
    PathMapping paths { home.path() };
    LocalFileSystem localFiles { paths };
    CountingFileSystem files { localFiles };
    LocalFileFinder finder { paths };
    TurboJpegDecoder realDecoder;
    CountingDecoder decoder { realDecoder };
    FakeScreenGrabber grabber;
    SqliteFrameIndex index { localFiles };
    RecordingNotifier notifier;
    NoEarlierRuns noEarlierRuns;
    NoTextReading noReading;
    NoTextSearch noSearch;
    ListedRuns runs;
    RecordingConverter converter;
    AppState state;
    std::unique_ptr<PlayerWindow> window;

    // Only creates the Ostrel folder and frames 1 to frames, so a Rig(5) player counts five frames
    // and gets a frame limit of 6.
    explicit Rig(int frames = 0)
    {
        QDir(home.path()).mkdir(QStringLiteral("Ostrel"));
        for (int n = 1; n <= frames; ++n)
            writeFrame(n, encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[(n - 1) % 5]), 75));
    }
    // Frames are named 截图n.jpg in the Ostrel folder, the layout the player counts and reads.
    QString framePath(int n) const
    {
        return home.filePath(QStringLiteral("Ostrel/截图%1.jpg").arg(n));
    }
    // Returns false when the write fails, so tests wrap it in QVERIFY. An empty array still leaves
    // a file that counts as a frame.
    bool writeFrame(int n, const QByteArray& bytes) const
    {
        return writeBytes(framePath(n), bytes);
    }
    // The file has to be opened to set its time, so a missing frame gives false instead of
    // creating one.
    bool setModified(int n, const QDateTime& time) const
    {
        QFile frame(framePath(n));
        return frame.open(QIODevice::ReadWrite)
            && frame.setFileTime(time, QFileDevice::FileModificationTime);
    }
    // Each call builds a fresh window over the same AppState, so what the last window left in the
    // state decides how the next one opens.
    PlayerWindow& open()
    {
        window = std::make_unique<PlayerWindow>(state,
            PlatformServices { grabber, converter, files, finder, decoder, index, notifier,
                noEarlierRuns, runs, noReading, noSearch });
        return *window;
    }
    // Destroys the window as the user closing it would, leaving the AppState for the next open().
    void close() { window.reset(); }

    // A kept run in its folder below the frame folder, laid out as the current one: frames 1, 2, …
    // of the colours, and its index giving them the capture times.
    bool writeKeptRun(const QString& name, const QList<QRgb>& colors, const QList<qint64>& times)
    {
        // The run's directory comes from FrameStore::runDirectory, and its folder is made under
        // 以前的录像 with mkpath, so the parent folder appears the first time.
        const QString directory = FrameStore::runDirectory(name);
        if (!QDir(home.path()).mkpath(QStringLiteral("Ostrel/以前的录像/") + name))
            return false;
        // Each frame path goes through localPath(FrameStore::framePath(directory, n)), so the kept
        // run has the same file names as the current one.
        for (int n = 1; n <= colors.size(); ++n)
            if (!writeBytes(localFiles.localPath(FrameStore::framePath(directory, n)),
                    encodeJpeg(solidImage(FrameStore::kFrameSize, colors[n - 1]), 75)))
                return false;
        // A separate index object selects the kept run's directory. It writes that run's times
        // without changing which run the Rig's own index has selected.
        SqliteFrameIndex keptIndex(localFiles);
        keptIndex.selectRun(directory);
        return recordTimes(keptIndex, directory, times);
    }
    // Capture times for frames 1, 2, … of the run in directory, in its index.
    bool recordTimes(FrameIndex& runIndex, const QString& directory, const QList<qint64>& times)
    {
        // The index stays open for the whole loop. Each record takes the file's inode, size and
        // modification time, so the player can later tell whether the file still is the one
        // recorded. A missing frame stops the loop with false and keeps the records already
        // written.
        const OpenIndex open(runIndex);
        for (int n = 1; n <= times.size(); ++n) {
            const std::optional<FileInfo> file
                = localFiles.fileInfo(FrameStore::framePath(directory, n));
            if (!file)
                return false;
            runIndex.recordFrame(n,
                { times[n - 1], FrameKind::NewPicture, file->inode, file->size, file->modifiedNs });
        }
        return true;
    }

    // Searches the open window's children by object name, so open() must come first. A wrong name
    // gives nullptr.
    template <typename T> T* control(const char* name) const
    {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    // The object names are the window's own, shared with laysOutTheWindow's table.
    QPushButton* button() const { return control<QPushButton>("按钮1"); }
    SeekBar* bar() const { return control<SeekBar>("多功能条1"); }
    QLabel* timeLabel() const { return control<QLabel>("标签1"); }
    QLineEdit* speedBox() const { return control<QLineEdit>("编辑框1"); }
    QTimer* timer() const { return control<QTimer>("时钟1"); }
    QAction* action(const char* name) const { return control<QAction>(name); }
    RunListDialog* runList() const { return window->findChild<RunListDialog*>(); }
    // The time stamp of the frame shown at the next tick.
    QString stampOfNextTick() const
    {
        // The tick only reads the frame. The paint decodes it and sets the stamp, so the stamp is
        // read after painted().
        window->playbackTick();
        painted();
        return window->timeStamp();
    }
    // Asks the bar for the tooltip of the position, as the mouse resting there does.
    void askToolTip(int position) const
    {
        // Sends the tooltip event straight to the bar, at the point found for the position. The
        // tooltip only shows in a shown window.
        const QPoint point = barPointOf(position);
        QHelpEvent event(QEvent::ToolTip, point, bar()->mapToGlobal(point));
        QCoreApplication::sendEvent(bar(), &event);
    }
    // Paints the window, as the window system asks it to, and gives the picture painted.
    const QImage& painted() const
    {
        // grab() runs a paint at once; picture() is then the frame as fitted to the window, or
        // null when none could be shown.
        window->grab();
        return window->picture();
    }
    QRgb shownColor() const
    {
        const QImage& picture = painted();
        // 0 has zero alpha, so it never matches an opaque frame colour under near().
        return picture.isNull() ? 0 : picture.pixel(picture.width() / 2, picture.height() / 2);
    }
    // The picture's colour, as the last paint left it.
    QRgb paintedColor() const
    {
        // Does not repaint. It is used after a QTRY has waited for the window system's own paint,
        // so the test sees that paint and not one it forced.
        const QImage& picture = window->picture();
        return picture.isNull() ? 0 : picture.pixel(picture.width() / 2, picture.height() / 2);
    }
    void showWindow() const
    {
        // A failing QVERIFY here only returns from this helper; the test goes on and fails at its
        // next check.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void enterSpeed(const QString& text) const
    {
        // Only Return applies the text, as onlyEnterAppliesTheSpeed shows, so setText alone would
        // leave the speed unchanged.
        speedBox()->setText(text);
        QTest::keyClick(speedBox(), Qt::Key_Return);
    }
    // A point of the bar that stands for the position.
    QPoint barPointOf(int position) const
    {
        // Scans across the bar at y = 12, half its height of 24, for the first column that maps to
        // the position. If none does, it gives the null point.
        for (int x = 0; x < bar()->width(); ++x)
            if (bar()->positionAt(QPoint(x, 12)) == position)
                return QPoint(x, 12);
        return {};
    }
    // Moves the bar as the user does, by clicking it.
    void clickBarAt(int position) const
    {
        // Checks the point was found before clicking, so a position beyond the bar fails here and
        // does not click at the corner.
        const QPoint point = barPointOf(position);
        QVERIFY2(!point.isNull(), "no point of the bar gives that position");
        QTest::mouseClick(bar(), Qt::LeftButton, {}, point);
    }
};

} // namespace

// Each test builds its own Rig. The only state kept across tests is the temporary home and the
// QLocale and tooltip that some tests touch.
class TestPlayer : public QObject {
    Q_OBJECT

    // The export's save dialog keeps its history there.
    const TemporaryHome m_home;

private slots:
    // Checks the fixed geometry, fonts and texts of a window fresh from open(), before any tick.
    void laysOutTheWindow()
    {
        Rig rig(5);
        PlayerWindow& window = rig.open();
        QCOMPARE(window.windowTitle(), QStringLiteral("Lumetra屏幕录像播放器"));
        QCOMPARE(window.geometry(), QRect(50, 50, 740, 567));
        struct Expected {
            const char* name;
            QRect geometry;
            int pixelSize;
        };
        // Each row is the object name, the geometry within the window and the font's pixel size,
        // all in the 宋体 family.
        for (const Expected& e : { Expected { "标签2", QRect(0, 0, 80, 24), 19 },
                 Expected { "编辑框1", QRect(80, 0, 56, 24), 19 },
                 Expected { "按钮1", QRect(152, 0, 48, 32), 19 },
                 Expected { "多功能条1", QRect(224, 0, 300, 24), 12 },
                 Expected { "标签1", QRect(528, 0, 160, 24), 19 } }) {
            QWidget* control = window.findChild<QWidget*>(QString::fromUtf8(e.name));
            QVERIFY2(control, e.name);
            QCOMPARE(control->geometry(), e.geometry);
            QCOMPARE(control->font().pixelSize(), e.pixelSize);
            QCOMPARE(control->font().families().value(0), QStringLiteral("宋体"));
        }
        QCOMPARE(rig.control<QLabel>("标签2")->text(), QStringLiteral("设定速度"));
        QCOMPARE(rig.speedBox()->text(), QStringLiteral("1.00"));
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("标签"));
        QCOMPARE(rig.bar()->orientation(), Qt::Horizontal);
        QCOMPARE(rig.bar()->minimum(), 1);
        QCOMPARE(rig.bar()->value(), 1);
        QVERIFY(window.picture().isNull());
    }

    // Five frames give a frame limit of 6, one past the last frame. At the first opening the timer
    // runs at 300 ms for speed 1.
    void opensPlayingAtTheFirstOpening()
    {
        Rig rig(5);
        rig.open();
        QCOMPARE(rig.state.frameLimit, 6);
        QCOMPARE(rig.bar()->maximum(), 6);
        QCOMPARE(rig.state.speed, 1);
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(rig.state.playing, 1);
        QCOMPARE(rig.button()->text(), QStringLiteral("停止"));
        QVERIFY(rig.timer()->isActive());
        QCOMPARE(rig.timer()->interval(), 300);
        QVERIFY(!rig.finder.holdsSearchState());
    }

    // The label gives (frame limit − frame shown) × 0.3 s: with a limit of 4, frame 1 leaves 3 ×
    // 0.3 = 0.9. The state's current frame is already the next to show.
    void ticksThroughTheFramesAndRewinds()
    {
        Rig rig(3);
        rig.open();
        const QStringList times { "剩余时间：0.9", "剩余时间：0.6", "剩余时间：0.3" };
        for (int n = 1; n <= 3; ++n) {
            rig.window->playbackTick();
            QVERIFY2(near(rig.shownColor(), kColors[n - 1]), qPrintable(QString::number(n)));
            QCOMPARE(rig.bar()->value(), n);
            QCOMPARE(rig.timeLabel()->text(), times[n - 1]);
            QCOMPARE(rig.state.currentFrame, n + 1);
            QCOMPARE(rig.state.playing, 1);
        }
        // One more tick on the missing frame 4, then the rewind and the pause.
        rig.window->playbackTick();
        // The tick on frame 4, which equals the frame limit, shows nothing, sets the bar and
        // current frame back to 1, and pauses.
        QVERIFY(rig.painted().isNull());
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0"));
        QCOMPARE(rig.bar()->value(), 1);
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(rig.button()->text(), QStringLiteral("播放"));
        QVERIFY(!rig.timer()->isActive());

        // The next start plays from the first frame again.
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        QCOMPARE(rig.button()->text(), QStringLiteral("停止"));
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[0]));
    }

    // With 2 frames, the timer's three ticks of 300 ms take about 0.9 s to reach the rewind, well
    // within the 3 s allowed.
    void theTimerDrivesPlayback()
    {
        Rig rig(2);
        rig.open();
        QTRY_COMPARE_WITH_TIMEOUT(rig.button()->text(), QStringLiteral("播放"), 3000);
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0"));
    }

    // The new speed changes the interval only when playback starts again, so the two clicks pause
    // and restart to get 300 / 2 = 150 ms.
    void speedTwoHalvesTheTimes()
    {
        Rig rig(3);
        rig.open();
        rig.enterSpeed(QStringLiteral("2"));
        QCOMPARE(rig.state.speed, 2);
        QCOMPARE(rig.timer()->interval(), 300); // kept until the next start
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        QCOMPARE(rig.timer()->interval(), 150);
        const QStringList times { "剩余时间：0.45", "剩余时间：0.3", "剩余时间：0.15" };
        for (const QString& time : times) {
            rig.window->playbackTick();
            QCOMPARE(rig.timeLabel()->text(), time);
        }
    }

    // Accepted texts are truncated to a whole speed from 1 to 300: 2.9 gives 2 and 300.9 gives
    // 300. 0.5 truncates to 0 and is refused, and 400 would make the 300 / speed period 0.
    void readsSpeeds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint32>("speed");
        // Speed 5 stands before each entry; refused texts leave it.
        QTest::newRow("1.00") << "1.00" << 1;
        QTest::newRow("2") << "2" << 2;
        QTest::newRow("2.5") << "2.5" << 2;
        QTest::newRow("2.9") << "2.9" << 2;
        QTest::newRow("spaces around") << " 7 " << 7;
        QTest::newRow("300") << "300" << 300;
        QTest::newRow("300.9") << "300.9" << 300;
        QTest::newRow("0.5 (would divide by zero)") << "0.5" << 5;
        QTest::newRow("0") << "0" << 5;
        QTest::newRow("-0") << "-0" << 5;
        QTest::newRow("negative") << "-3" << 5;
        QTest::newRow("301") << "301" << 5;
        QTest::newRow("400 (period 0)") << "400" << 5;
        QTest::newRow("2^32 + 1") << "4294967297" << 5;
        QTest::newRow("1e308") << "1e308" << 5;
        QTest::newRow("empty") << "" << 5;
        QTest::newRow("words") << "fast" << 5;
        QTest::newRow("comma decimal") << "2,5" << 5;
        QTest::newRow("nan") << "nan" << 5;
        QTest::newRow("inf") << "inf" << 5;
        QTest::newRow("-inf") << "-inf" << 5;
        QTest::newRow("spaces only") << "   " << 5;
        QTest::newRow("a 10,000-character paste") << QString(10000, QLatin1Char('9')) << 5;
        QTest::newRow("a 10,000-digit fraction")
            << QStringLiteral("3.") + QString(9998, QLatin1Char('7')) << 3;
    }

    // Each row starts from speed 5, so a refused text shows as 5 left in place and not as some
    // default.
    void readsSpeeds()
    {
        QFETCH(QString, text);
        QFETCH(qint32, speed);
        // The user's locale writes decimals with a comma; the speed box reads a point regardless.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The guard puts the C locale back even when a QCOMPARE below returns early, so later
        // tests are not read in German.
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        Rig rig(1);
        rig.open();
        rig.enterSpeed(QStringLiteral("5"));
        QCOMPARE(rig.state.speed, 5);
        rig.enterSpeed(text);
        QCOMPARE(rig.state.speed, speed);
        // Enter only sets the speed: it presses no button.
        QCOMPARE(rig.state.playing, 1);
        QCOMPARE(rig.timer()->interval(), 300);
    }

    // Leaving the box with Tab and pressing Escape both keep speed 1. The keypad's Enter applies
    // the typed 3 and leaves the text as typed.
    void onlyEnterAppliesTheSpeed()
    {
        Rig rig(1);
        rig.open();
        rig.speedBox()->clear();
        QTest::keyClicks(rig.speedBox(), QStringLiteral("3"));
        QTest::keyClick(rig.speedBox(), Qt::Key_Tab);
        QTest::keyClick(rig.speedBox(), Qt::Key_Escape);
        QCOMPARE(rig.state.speed, 1);
        rig.speedBox()->setFocus();
        QTest::keyClick(rig.speedBox(), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(rig.state.speed, 3);
        QCOMPARE(rig.speedBox()->text(), QStringLiteral("3"));
    }

    // A click on the bar while paused sets the current frame and shows it at once; the label gives
    // (4 − 2) × 0.3 = 0.6.
    void seeksWhilePaused()
    {
        Rig rig(3);
        rig.open();
        QTest::mouseClick(rig.button(), Qt::LeftButton); // pause
        QCOMPARE(rig.state.playing, 0);
        rig.clickBarAt(2);
        QCOMPARE(rig.bar()->value(), 2);
        QCOMPARE(rig.state.currentFrame, 2);
        QVERIFY(near(rig.shownColor(), kColors[1]));
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0.6"));
        // The keyboard seeks too.
        rig.bar()->setFocus();
        QTest::keyClick(rig.bar(), Qt::Key_Right);
        QCOMPARE(rig.state.currentFrame, 3);
        QVERIFY(near(rig.shownColor(), kColors[2]));
        // The next start continues from there.
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        rig.window->playbackTick();
        QCOMPARE(rig.bar()->value(), 3);
        QCOMPARE(rig.state.currentFrame, 4);
    }

    // While playing, the click moves the label and the current frame, but the picture changes only
    // at the next tick.
    void seeksWhilePlaying()
    {
        Rig rig(3);
        rig.open();
        rig.window->playbackTick();
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[1]));
        rig.clickBarAt(1);
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0.9"));
        QVERIFY(near(rig.shownColor(), kColors[1])); // the label at once, the frame at the tick
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[0]));
        QCOMPARE(rig.state.playing, 1);
    }

    // No frames give a frame limit of 1, so the first tick is already the rewind: nothing painted,
    // paused at frame 1.
    void playsAnEmptyFolderOnceAndPauses()
    {
        Rig rig(0);
        rig.open();
        QCOMPARE(rig.state.frameLimit, 1);
        QCOMPARE(rig.bar()->maximum(), 1);
        rig.window->playbackTick();
        QVERIFY(rig.painted().isNull());
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0"));
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(rig.button()->text(), QStringLiteral("播放"));
    }

    // A window closed while playing reopens paused at frame 1, and one closed while paused reopens
    // playing, as the shared AppState carries over.
    void playingOutlivesTheWindow()
    {
        Rig rig(3);
        rig.open();
        QCOMPARE(rig.state.playing, 1);
        rig.close(); // during playback
        rig.open();
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(rig.button()->text(), QStringLiteral("播放"));
        QVERIFY(!rig.timer()->isActive());
        QCOMPARE(rig.state.currentFrame, 1);
        rig.close(); // while paused
        rig.open();
        QCOMPARE(rig.state.playing, 1);
        QCOMPARE(rig.button()->text(), QStringLiteral("停止"));
    }

    void writesRemainingTimes_data()
    {
        QTest::addColumn<qint32>("frameLimit");
        QTest::addColumn<qint32>("currentFrame");
        QTest::addColumn<qint32>("speed");
        QTest::addColumn<QString>("text");
        QTest::newRow("3 x 0.3") << 4 << 1 << 1 << "剩余时间：0.9";
        QTest::newRow("12 frames") << 13 << 1 << 1 << "剩余时间：3.6";
        QTest::newRow("none left") << 4 << 4 << 1 << "剩余时间：0";
        QTest::newRow("whole seconds") << 11 << 1 << 1 << "剩余时间：3";
        QTest::newRow("two decimals at most") << 4 << 1 << 7 << "剩余时间：0.13";
        QTest::newRow("speed 2") << 4 << 2 << 2 << "剩余时间：0.3";
        QTest::newRow("long recording") << 100001 << 1 << 3 << "剩余时间：10000";
    }

    void writesRemainingTimes()
    {
        QFETCH(qint32, frameLimit);
        QFETCH(qint32, currentFrame);
        QFETCH(qint32, speed);
        QFETCH(QString, text);
        Rig rig(0);
        rig.open();
        rig.state.frameLimit = frameLimit;
        rig.state.currentFrame = currentFrame;
        rig.state.speed = speed;
        QCOMPARE(rig.window->remainingTimeText(), text);
    }

    // Each row replaces frame 2 with bytes the decoder cannot read. 0xA5 is only filler.
    void unreadableFramesShowNoPicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[0]), 75);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("cut short") << good.left(good.size() / 2);
        QTest::newRow("header only") << good.left(300);
        QTest::newRow("not a JPEG") << QByteArray("GIF89a, or anything else");
        QTest::newRow("random bytes") << QByteArray(5000, char(0xA5));
    }

    // The unreadable frame paints nothing, yet the tick still advances: the bar shows 2 and the
    // next frame is 3.
    void unreadableFramesShowNoPicture()
    {
        QFETCH(QByteArray, bytes);
        Rig rig(2);
        QVERIFY(rig.writeFrame(2, bytes));
        rig.open();
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[0]));
        rig.window->playbackTick();
        QVERIFY(rig.painted().isNull());
        QCOMPARE(rig.state.currentFrame, 3);
        QCOMPARE(rig.bar()->value(), 2);
    }

    void playsWhateverLiesInTheFolder()
    {
        // Frame 1 fine, 2 of another size, 3 huge, 4 a sparse gigabyte, then a folder in the
        // way of frame 5; frame 6 is never reached.
        Rig rig(1);
        // Frame 2 is smaller than the window, so it is scaled up: 740 wide makes it 740 × 480 /
        // 640 = 555 high.
        QVERIFY(rig.writeFrame(2, encodeJpeg(solidImage(QSize(640, 480), kColors[1]), 75)));
        QImage huge(8000, 8000, QImage::Format_Grayscale8);
        huge.fill(200);
        QVERIFY(rig.writeFrame(3, encodeJpeg(huge, 75)));
        // Frees the 8000 × 8000 picture, 64 MB at one byte a pixel, before the player runs.
        huge = QImage();
        {
            // The block closes the sparse file before the player opens. resize gives it a size of
            // 1 GiB without writing its bytes.
            QFile sparse(rig.home.filePath(QStringLiteral("Ostrel/截图4.jpg")));
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(qint64(1) << 30));
        }
        QVERIFY(QDir(rig.home.path()).mkpath(QStringLiteral("Ostrel/截图5.jpg")));
        QVERIFY(rig.writeFrame(6, encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[2]), 75)));
        rig.open();
        // Counting stops at the folder where frame 5 should be, so frames 1 to 4 give a limit of 5
        // and frame 6 is never counted.
        QCOMPARE(rig.state.frameLimit, 5);

        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[0]));
        rig.window->playbackTick(); // 640 x 480 fills the window's width
        QCOMPARE(rig.painted().size(), QSize(740, 555));
        QVERIFY(near(rig.shownColor(), kColors[1]));
        rig.window->playbackTick(); // 8000 x 8000, decoded at an eighth
        // An eighth of 8000 is 1000 × 1000, which fits the 567-high window at 567 × 567.
        QCOMPARE(rig.painted().size(), QSize(567, 567));
        QCOMPARE(qGray(rig.shownColor()), 200);
        rig.window->playbackTick(); // too large to read
        QVERIFY(rig.painted().isNull());
        rig.window->playbackTick(); // a folder
        QVERIFY(rig.painted().isNull());
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(rig.state.currentFrame, 1);
    }

    // Writes 99,999 empty files through POSIX open and close. Counting goes by name alone, so
    // empty files still raise the limit to 100001.
    void countsAHundredThousandFrames()
    {
        Rig rig(1);
        for (int n = 2; n <= 100000; ++n)
            ::close(::open(
                QFile::encodeName(rig.home.filePath(QStringLiteral("Ostrel/截图%1.jpg").arg(n)))
                    .constData(),
                O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        rig.open();
        QCOMPARE(rig.state.frameLimit, 100001);
        QCOMPARE(rig.bar()->maximum(), 100001);
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[0]));
        // (100001 − 1) × 0.3 = 30000 s remain after frame 1.
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：30000"));
        // A click halfway along the bar seeks some 50,000 frames on.
        QTest::mouseClick(rig.bar(), Qt::LeftButton, {}, QPoint(rig.bar()->width() / 2, 12));
        QCOMPARE(rig.state.currentFrame, rig.bar()->value());
        // Half the bar's width lands near frame 50,000. The wide range allows for the bar's
        // margins and the rounding of mapping pixels to positions.
        QVERIFY(rig.bar()->value() > 40000 && rig.bar()->value() < 60000);
    }

    // Checks that the picture fills the window behind the controls, and that a resize fits the
    // picture again without reading the frame again.
    void thePictureFillsTheWindowBehindTheControls()
    {
        Rig rig(2);
        PlayerWindow& window = rig.open();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        rig.window->playbackTick();
        const QImage shown = window.grab().toImage();
        // 1250 x 960 fits 740 x 567 at 738 x 567, centred.
        QCOMPARE(window.pictureRect(), QRect(1, 0, 738, 567));
        QVERIFY(near(shown.pixel(370, 300), kColors[0]));
        // Out to its edges (the lower right corner holds the time stamp).
        QVERIFY(near(shown.pixel(3, 563), kColors[0]));
        QVERIFY(near(shown.pixel(736, 300), kColors[0]));
        QVERIFY(!near(shown.pixel(40, 12), kColors[0])); // the label stays on top

        window.resize(400, 600);
        const QImage resized = window.grab().toImage();
        // At 400 wide the scale is 0.32, so 960 gives 307 high, centred at (600 − 307) / 2 = 146.
        QCOMPARE(window.pictureRect(), QRect(0, 146, 400, 307));
        QCOMPARE(window.picture().size(), QSize(400, 307));
        QVERIFY(near(resized.pixel(200, 300), kColors[0]));
        // The frame is read once, by its tick; the resize only fits it again.
        QCOMPARE(rig.files.reads, 1);
        // One decode for each fit: the first paint and the one after the resize.
        QCOMPARE(rig.decoder.calls, 2);
    }

    // Pauses first so that only the test's ticks move the frame, then counts reads and decodes
    // across ticks and paints.
    void decodesOnlyThePaintedFrame()
    {
        Rig rig(5);
        rig.open();
        QTest::mouseClick(rig.button(), Qt::LeftButton); // pause: the test ticks
        rig.showWindow();
        QCOMPARE(rig.decoder.calls, 0);
        // Ticks between two paints read their frames whole and decode none.
        for (int n = 1; n <= 4; ++n)
            rig.window->playbackTick();
        // Four reads for four ticks, no decode. The label gives (6 − 4) × 0.3 = 0.6.
        QCOMPARE(rig.files.reads, 4);
        QCOMPARE(rig.decoder.calls, 0);
        QCOMPARE(rig.bar()->value(), 4);
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0.6"));
        // The paint that follows decodes the newest of them, once.
        QTRY_COMPARE(rig.decoder.calls, 1);
        QVERIFY(near(rig.paintedColor(), kColors[3]));
        QVERIFY(near(rig.window->grab().toImage().pixel(370, 300), kColors[3]));
        // Waits 100 ms to see that no later paint decodes the same frame again.
        QTest::qWait(100);
        QCOMPARE(rig.decoder.calls, 1);

        // A seek while paused shows the chosen frame.
        rig.clickBarAt(2);
        QTRY_COMPARE(rig.decoder.calls, 2);
        QVERIFY(near(rig.paintedColor(), kColors[1]));
        // The seek reads frame 2, the fifth read, and its paint is the second decode.
        QCOMPARE(rig.files.reads, 5);
        // Nothing of the frames is looked up beside their reads.
        QVERIFY(rig.files.lookUps.isEmpty());
    }

    // An unreadable newest frame shows an empty window, not the last frame that decoded.
    void anUndecodableNewestFrameLeavesTheWindowEmpty()
    {
        Rig rig(3);
        QVERIFY(rig.writeFrame(3, QByteArray(5000, char(0xA5))));
        rig.open();
        QTest::mouseClick(rig.button(), Qt::LeftButton);
        rig.showWindow();
        rig.window->playbackTick();
        QTRY_VERIFY(near(rig.paintedColor(), kColors[0]));
        rig.window->playbackTick();
        rig.window->playbackTick();
        // Frame 2 is passed over by the second tick without a decode. Frame 3's failed decode is
        // the second call, which leaves the picture and the stamp empty.
        QTRY_COMPARE(rig.decoder.calls, 2);
        QVERIFY(rig.window->picture().isNull());
        const QImage shown = rig.window->grab().toImage();
        for (const QRgb color : kColors)
            QVERIFY(!near(shown.pixel(370, 300), color));
        QVERIFY(rig.window->timeStamp().isEmpty());
    }

    // Each stall holds the event loop that long, the second past the 100 ms that can be made up.
    void makesUpTheTicksTheTimerMissed_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::newRow("a paint's stall, made up") << 30;
        QTest::newRow("a long stall, made up to 100 ms") << 400;
    }

    void makesUpTheTicksTheTimerMissed()
    {
        QFETCH(int, stallMs);
        Rig rig(1);
        // Frames 2 to 1000 are empty files. Only the reads are counted, so their content does not
        // matter.
        for (int n = 2; n <= 1000; ++n)
            QVERIFY(rig.writeFrame(n, QByteArray()));
        rig.open();
        rig.enterSpeed(QStringLiteral("300"));
        // Pausing and restarting applies speed 300, whose period is 300 / 300 = 1 ms.
        rig.window->togglePlayback();
        rig.window->togglePlayback();
        QCOMPARE(rig.timer()->interval(), 1);
        QCOMPARE(rig.timer()->timerType(), Qt::PreciseTimer);
        // The event loop is held as a paint holds it: the timer fires once when it is let go, and
        // runs the ticks of the periods gone by, up to 100 ms of them.
        QThread::msleep(stallMs);
        QCoreApplication::processEvents();
        // The current frame started at 1, so the frames it moved on are the ticks that ran.
        const int ticks = rig.state.currentFrame - 1;
        QVERIFY2(
            ticks >= std::min(stallMs, 100) && ticks <= 102, qPrintable(QString::number(ticks)));
        // Each made-up tick reads its own frame, and the bar follows the last.
        QCOMPARE(rig.files.reads, ticks);
        QCOMPARE(rig.bar()->value(), ticks);
    }

    // A time from today prints only the time; one from an earlier day adds the date.
    void stampsTheTimeOfTheFrame_data()
    {
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<QString>("text");
        QTest::newRow("today") << QDateTime(QDate::currentDate(), QTime(12, 34, 56)) << "12:34:56";
        QTest::newRow("an earlier day")
            << QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10)) << "2024-03-05 08:09:10";
    }

    void stampsTheTimeOfTheFrame()
    {
        QFETCH(QDateTime, modified);
        QFETCH(QString, text);
        Rig rig(2);
        QVERIFY(rig.setModified(1, modified));
        rig.open();
        rig.window->playbackTick();
        const QImage shown = rig.window->grab().toImage();
        QCOMPARE(rig.window->timeStamp(), text);

        // In the picture's lower right corner, small.
        const QRect picture = rig.window->pictureRect();
        const QRect stamp = rig.window->timeStampRect();
        QVERIFY(picture.contains(stamp));
        // The stamp sits within 12 pixels of the picture's lower right corner, and is smaller than
        // a third of its width and a twelfth of its height.
        QVERIFY(stamp.right() >= picture.right() - 12 && stamp.bottom() >= picture.bottom() - 12);
        QVERIFY(stamp.width() < picture.width() / 3 && stamp.height() < picture.height() / 12);
        // Over a band through which the picture shows darkened, with the figures on it; the
        // picture around it untouched.
        const QRgb darkened = qRgb(qRed(kColors[0]) * 105 / 255, qGreen(kColors[0]) * 105 / 255,
            qBlue(kColors[0]) * 105 / 255);
        QVERIFY(colorsNear(shown.pixel(stamp.topLeft() + QPoint(1, 1)), darkened, 8));
        QVERIFY(colorsNear(shown.pixel(stamp.bottomRight() - QPoint(1, 1)), darkened, 8));
        int figures = 0;
        for (int y = stamp.top(); y <= stamp.bottom(); ++y)
            for (int x = stamp.left(); x <= stamp.right(); ++x)
                figures += stampFigure(shown.pixel(x, y)) ? 1 : 0;
        // Needs more than 10 amber pixels per character. The eight characters of 12:34:56 need
        // more than 80.
        QVERIFY2(figures > 10 * text.size(), qPrintable(QString::number(figures)));
        // Three pixels outside the band's left and top edges, the frame still shows in its own
        // colour.
        QVERIFY(near(shown.pixel(stamp.left() - 3, stamp.center().y()), kColors[0]));
        QVERIFY(near(shown.pixel(stamp.center().x(), stamp.top() - 3), kColors[0]));

        // The time came with the read: no look-up of the frame.
        QCOMPARE(rig.files.reads, 1);
        QVERIFY(rig.files.lookUps.isEmpty());
    }

    // The stamp and the tooltip tell the capture time the index keeps for each frame, also for
    // frames that share one file, and mark a held picture and one of a locked session; a file the
    // index does not describe tells its own time.
    void stampsTheTimeTheIndexKeeps()
    {
        // Frames 2 and 3 are hard links to frame 1, so all three share one inode, size and time,
        // and the index's records match each of them.
        Rig rig(1);
        for (int n = 2; n <= 3; ++n)
            QCOMPARE(::link(QFile::encodeName(rig.framePath(1)).constData(),
                         QFile::encodeName(rig.framePath(n)).constData()),
                0);
        const QDate today = QDate::currentDate();
        const auto at = [&](int h, int m, int s) {
            return QDateTime(today, QTime(h, m, s)).toMSecsSinceEpoch();
        };
        {
            // Frame 4 does not exist yet, so its record also describes frame 1's file.
            const OpenIndex open(rig.index);
            const std::optional<FileInfo> file = rig.localFiles.fileInfo(FrameStore::framePath(1));
            QVERIFY(file);
            const auto record = [&](int n, qint64 capturedMs, FrameKind kind) {
                rig.index.recordFrame(
                    n, { capturedMs, kind, file->inode, file->size, file->modifiedNs });
            };
            record(1, at(10, 0, 0), FrameKind::NewPicture);
            record(2, at(10, 0, 5), FrameKind::SamePicture);
            record(3, at(10, 0, 10), FrameKind::Held);
            // Frame 4 was recorded, then put there anew by someone else.
            record(4, at(10, 0, 15), FrameKind::NewPicture);
            record(5, at(10, 0, 20), FrameKind::Paused);
        }
        // A new file at frame 4 no longer matches its record, so its stamp falls back to the
        // file's own time, 11:22:33.
        QVERIFY(rig.writeFrame(4, encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[3]), 75)));
        QVERIFY(rig.setModified(4, QDateTime(today, QTime(11, 22, 33))));
        // Frame 5 links back to frame 1's file and matches its record, which is marked Paused.
        QCOMPARE(::link(QFile::encodeName(rig.framePath(1)).constData(),
                     QFile::encodeName(rig.framePath(5)).constData()),
            0);

        rig.open();
        const QStringList stamps { "10:00:00", "10:00:05",
            QStringLiteral("10:00:10 ") + PlayerWindow::kHeldText, "11:22:33",
            QStringLiteral("10:00:20 ") + PlayerWindow::kPausedText };
        for (const QString& stamp : stamps) {
            rig.window->playbackTick();
            rig.painted();
            QCOMPARE(rig.window->timeStamp(), stamp);
        }
        rig.showWindow();
        const QPoint point = rig.barPointOf(3);
        QHelpEvent event(QEvent::ToolTip, point, rig.bar()->mapToGlobal(point));
        QCoreApplication::sendEvent(rig.bar(), &event);
        QTRY_VERIFY(QToolTip::isVisible());
        // Position 3 is the held frame, so the tooltip carries the same marked stamp.
        QCOMPARE(QToolTip::text(), stamps[2]);
    }

    // 删除最近… → 5 分钟 asks first; said yes, the frames of the last five minutes show the frame
    // before them and their stamps say 已删除; cancelled, nothing changes.
    void forgetsTheLastMinutesFromItsMenu_data()
    {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("yes") << QMessageBox::Yes;
        QTest::newRow("cancel") << QMessageBox::Cancel;
    }
    // Answers the confirmation with each button, and checks which frames the five-minute forget
    // replaces.
    void forgetsTheLastMinutesFromItsMenu()
    {
        QFETCH(QMessageBox::StandardButton, answer);
        Rig rig(6);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Frames 1 to 3 are an hour old and frames 4 to 6 less than a minute old, so only 4 to 6
        // fall in the last five minutes.
        QVERIFY(rig.recordTimes(rig.index, FrameStore::frameDirectory,
            { now - 3'600'000, now - 3'599'700, now - 3'599'400, now - 60'000, now - 59'700,
                now - 59'400 }));
        // Forgotten frames become the same file as frame 3, the last frame before them, which the
        // inode comparison below shows.
        const unsigned long long third = inodeOf(rig.framePath(3));
        rig.open();
        QAction* fiveMinutes = rig.action("forget5m");
        QVERIFY(fiveMinutes);
        QCOMPARE(fiveMinutes->text(), QStringLiteral("5 分钟"));
        QVERIFY(rig.window->actions().contains(
            rig.window->findChild<QMenu*>(QStringLiteral("forgetRecent"))->menuAction()));
        QString asked;
        // trigger() opens a modal box with its own event loop. A zero timer queued first runs
        // inside that loop and presses the answer.
        QTimer::singleShot(0, [&] {
            auto* confirm = rig.window->findChild<QMessageBox*>(QStringLiteral("confirmForget"));
            if (!confirm)
                return;
            asked = confirm->text();
            confirm->button(answer)->click();
        });
        fiveMinutes->trigger();
        QVERIFY(asked.contains(QStringLiteral("5 分钟")));

        const bool forgotten = answer == QMessageBox::Yes;
        for (int n = 4; n <= 6; ++n)
            QCOMPARE(inodeOf(rig.framePath(n)) == third, forgotten);
        QCOMPARE(rig.notifier.notifications.size(), forgotten ? 1 : 0);
        // Starts playback at frame 4 to tick through the three frames the forget covered.
        rig.state.currentFrame = 4;
        for (int n = 4; n <= 6; ++n) {
            const QString stamp = rig.stampOfNextTick();
            QCOMPARE(stamp.endsWith(QLatin1Char(' ') + PlayerWindow::kForgottenText), forgotten);
            // Forgotten frames show frame 3's colour, kColors[2]; kept ones their own, where frame
            // 6 wraps to kColors[0].
            QCOMPARE(
                colorsNear(rig.paintedColor(), kColors[forgotten ? 2 : (n - 1) % 5], 12), true);
        }
    }

    // With no picture, or one too small to hold it, the window has no stamp and no stamp
    // rectangle.
    void stampsNothingWithoutAPicture()
    {
        Rig rig(1);
        rig.open();
        rig.window->playbackTick();
        QVERIFY(!rig.window->grab().toImage().isNull());
        QVERIFY(!rig.window->timeStamp().isEmpty());
        // A picture too small to hold the stamp shows none.
        rig.window->resize(48, 40);
        QVERIFY(!rig.painted().isNull());
        QVERIFY(rig.window->timeStampRect().isNull());
        rig.window->resize(740, 567);
        // Frame 2 is missing, so with a frame limit of 2 this tick is the rewind and leaves no
        // picture.
        rig.window->playbackTick(); // the missing frame 2
        const QImage shown = rig.window->grab().toImage();
        QVERIFY(rig.window->picture().isNull());
        QVERIFY(rig.window->timeStamp().isEmpty());
        QVERIFY(rig.window->timeStampRect().isNull());
        // The window's lower right quarter is all background.
        const QRgb background = shown.pixel(shown.width() - 1, shown.height() - 1);
        for (int y = shown.height() / 2; y < shown.height(); ++y)
            for (int x = shown.width() / 2; x < shown.width(); ++x)
                QCOMPARE(shown.pixel(x, y), background);
    }

    // The bar's tooltip gives each frame's time in the stamp's format, looking up that frame once
    // when asked.
    void theBarsTooltipNamesTheFramesTime()
    {
        Rig rig(3);
        const QDate today = QDate::currentDate();
        const QList<QDateTime> times { QDateTime(today, QTime(9, 0, 1)),
            QDateTime(QDate(2023, 11, 20), QTime(17, 45, 0)), QDateTime(today, QTime(23, 59, 59)) };
        const QStringList texts { "09:00:01", "2023-11-20 17:45:00", "23:59:59" };
        for (int n = 1; n <= 3; ++n)
            QVERIFY(rig.setModified(n, times[n - 1]));
        rig.open();
        rig.showWindow();
        for (int position = 1; position <= 3; ++position) {
            const QPoint point = rig.barPointOf(position);
            QHelpEvent event(QEvent::ToolTip, point, rig.bar()->mapToGlobal(point));
            QCoreApplication::sendEvent(rig.bar(), &event);
            QTRY_VERIFY(QToolTip::isVisible());
            QCOMPARE(QToolTip::text(), texts[position - 1]);
            // One look-up of that frame, when the tooltip is asked for.
            QCOMPARE(rig.files.lookUps, QStringList { FrameStore::framePath(position) });
            rig.files.lookUps.clear();
        }
        // Position 4 stands for the missing frame after the last: no tooltip.
        const QPoint point = rig.barPointOf(4);
        QHelpEvent event(QEvent::ToolTip, point, rig.bar()->mapToGlobal(point));
        QCoreApplication::sendEvent(rig.bar(), &event);
        // Position 4 equals the frame limit, so it names no frame and no tooltip shows.
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // The context menu holds the export, a separator, the list of earlier runs and the return to
    // the current run, in that order.
    void offersTheEarlierRunsOnTheContextMenu()
    {
        Rig rig(2);
        PlayerWindow& window = rig.open();
        QAction* list = rig.action("earlierRuns");
        QAction* current = rig.action("currentRun");
        QVERIFY(list && current);
        QCOMPARE(list->text(), QStringLiteral("以前的录像…"));
        QCOMPARE(list->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
        QCOMPARE(current->text(), QStringLiteral("返回当前录像"));
        QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
        // After the export, apart from it (the search's entries follow, tst_searchpanel).
        const QList<QAction*> actions = window.actions();
        QVERIFY(actions.size() >= 4);
        QCOMPARE(actions[0], rig.action("exportVideo"));
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2], list);
        QCOMPARE(actions[3], current);
        // The current run shows: nothing to return to.
        QCOMPARE(window.runDirectory(), FrameStore::frameDirectory);
        QVERIFY(list->isEnabled());
        // Returning is disabled while the current run already shows.
        QVERIFY(!current->isEnabled());
    }

    void showsAKeptRun_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("while playing") << true;
        QTest::newRow("while paused") << false;
    }

    // The kept run's frames, counted in its own folder, its pictures and its index's times; the
    // player prepared as at an opening, and playing.
    void showsAKeptRun()
    {
        // The kept run has three frames coloured kColors[2] to kColors[4], after the current run
        // has ticked twice at speed 3.
        QFETCH(bool, playing);
        Rig rig(5);
        const QString name = QStringLiteral("2025-06-03 09.02.11");
        const QDate day(2025, 6, 3);
        QVERIFY(rig.writeKeptRun(name, { kColors[2], kColors[3], kColors[4] },
            { msOf(day, QTime(9, 2, 11)), msOf(day, QTime(9, 2, 16)),
                msOf(day, QTime(9, 2, 21)) }));
        rig.open();
        rig.window->playbackTick();
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), kColors[1]));
        rig.enterSpeed(QStringLiteral("3"));
        if (!playing)
            rig.window->togglePlayback();
        QCOMPARE(rig.state.playing, playing ? 1 : 0);
        const QSignalSpy shown(rig.window.get(), &PlayerWindow::runShown);

        rig.window->showRun(FrameStore::runDirectory(name));
        QCOMPARE(rig.window->runDirectory(), FrameStore::runDirectory(name));
        QCOMPARE(shown.count(), 1);
        // Three frames give a limit of 4. Speed and play state go back to their opening values
        // whether the player was playing or paused.
        QCOMPARE(rig.state.frameLimit, 4);
        QCOMPARE(rig.bar()->maximum(), 4);
        QCOMPARE(rig.bar()->value(), 1);
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(rig.state.speed, 1);
        QCOMPARE(rig.speedBox()->text(), QStringLiteral("1.00"));
        QCOMPARE(rig.state.playing, 1);
        QCOMPARE(rig.button()->text(), QStringLiteral("停止"));
        QVERIFY(rig.timer()->isActive());
        QCOMPARE(rig.timer()->interval(), 300);
        QVERIFY(!rig.finder.holdsSearchState());
        // Nothing of the run before stays in view.
        QVERIFY(rig.painted().isNull());
        QCOMPARE(rig.timeLabel()->text(), QStringLiteral("剩余时间：0.9"));

        const QStringList stamps { "2025-06-03 09:02:11", "2025-06-03 09:02:16",
            "2025-06-03 09:02:21" };
        const QStringList times { "剩余时间：0.9", "剩余时间：0.6", "剩余时间：0.3" };
        for (int n = 1; n <= 3; ++n) {
            // Times outside today print with their date; run frame n shows kColors[n + 1].
            QCOMPARE(rig.stampOfNextTick(), stamps[n - 1]);
            QVERIFY2(near(rig.paintedColor(), kColors[n + 1]), qPrintable(QString::number(n)));
            QCOMPARE(rig.bar()->value(), n);
            QCOMPARE(rig.timeLabel()->text(), times[n - 1]);
        }
        // The ticks are the test's own: the timer must not run one while the tooltip is awaited.
        rig.timer()->stop();
        rig.showWindow();
        rig.askToolTip(2);
        QTRY_COMPARE(QToolTip::text(), stamps[1]);
        // Its end, as the current run's.
        rig.window->playbackTick();
        QVERIFY(rig.painted().isNull());
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(rig.bar()->value(), 1);
    }

    // Back to the current run, by the menu; and the current run's index selected again when the
    // player closes on a kept run, for the recorder to write.
    void returnsToTheCurrentRun()
    {
        // Returning to the current run by the menu brings back its frames and its own index's
        // times. Closing on a kept run must leave the current run's index selected.
        Rig rig(5);
        const QDate day(2025, 6, 3);
        const qint64 currentMs = msOf(day, QTime(15, 0, 0));
        const qint64 keptMs = msOf(day, QTime(9, 0, 0));
        QVERIFY(rig.recordTimes(rig.index, FrameStore::frameDirectory, { currentMs }));
        const QString name = QStringLiteral("2025-06-03 09.00.00");
        QVERIFY(rig.writeKeptRun(name, { kColors[3], kColors[4] }, { keptMs, keptMs + 300 }));
        PlayerWindow& window = rig.open();
        QAction* current = rig.action("currentRun");

        window.showRun(FrameStore::runDirectory(name));
        QVERIFY(current->isEnabled());
        QCOMPARE(rig.stampOfNextTick(), QStringLiteral("2025-06-03 09:00:00"));
        QVERIFY(near(rig.paintedColor(), kColors[3]));

        current->trigger();
        QCOMPARE(window.runDirectory(), FrameStore::frameDirectory);
        QVERIFY(!current->isEnabled());
        QCOMPARE(rig.state.frameLimit, 6);
        QCOMPARE(rig.bar()->maximum(), 6);
        QCOMPARE(rig.state.playing, 1);
        // The current run's frame 1 stamps 15:00:00 from its own index, not from the kept run's.
        QCOMPARE(rig.stampOfNextTick(), QStringLiteral("2025-06-03 15:00:00"));
        QVERIFY(near(rig.paintedColor(), kColors[0]));

        window.showRun(FrameStore::runDirectory(name));
        rig.close();
        const OpenIndex open(rig.index);
        const std::optional<FrameRecord> first = rig.index.frame(1);
        QVERIFY(first);
        // Had the kept run's index stayed selected, frame 1 would give the kept run's earlier
        // time.
        QCOMPARE(first->capturedMs, currentMs);
    }

    // The export of the player exports the run that shows.
    void exportsTheRunShown()
    {
        // Shows a kept run, exports a video with squeezeStill off, and checks the video holds that
        // run's frames.
        Rig rig(5);
        const QString name = QStringLiteral("2025-06-03 09.00.00");
        const qint64 keptMs = msOf(QDate(2025, 6, 3), QTime(9, 0, 0));
        QVERIFY(rig.writeKeptRun(
            name, { kColors[2], kColors[3], kColors[4] }, { keptMs, keptMs + 300, keptMs + 600 }));
        rig.open();
        rig.window->showRun(FrameStore::runDirectory(name));
        rig.action("exportVideo")->trigger();
        auto* dialog = rig.window->findChild<ExportFileDialog*>();
        QVERIFY(dialog);
        dialog->findChild<QCheckBox*>(QStringLiteral("squeezeStill"))->setChecked(false);
        const QString video = rig.home.filePath(QStringLiteral("video.mp4"));
        dialog->selectFile(video);
        QTest::mouseClick(
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save), Qt::LeftButton);
        auto* menu = rig.window->findChild<ExportMenu*>();
        QVERIFY(menu->job());
        // The export runs as a job the menu holds, and the job is gone once the video is written.
        QTRY_VERIFY_WITH_TIMEOUT(!menu->job(), 60000);
        // Every frame of the kept run, and none of the current one's five.
        QCOMPARE(probeVideo(video).frames, 3);
        const QList<QImage> frames = videoFrames(video, { 0, 1, 2 });
        for (int i = 0; i < 3; ++i)
            QVERIFY2(
                colorsNear(averageColor(frames[i], QRect(500, 400, 200, 150)), kColors[i + 2], 8),
                qPrintable(QString::number(i)));
    }

    // The list shows the catalogue's rows in its order (newest first), from the catalogue alone.
    void listsTheKeptRuns()
    {
        // Checks the run list's columns, its order, its selection, and that opening it reads no
        // frame.
        Rig rig(2);
        const QDate day(2026, 12, 10);
        const auto run = [](const char* name, qint64 firstMs, qint64 lastMs, qint32 frames) {
            return KeptRun { QString::fromUtf8(name), firstMs, lastMs, frames, 4096 };
        };
        rig.runs.runs = {
            run("2026-12-10 09.02.11", msOf(day, QTime(9, 2, 11)), msOf(day, QTime(10, 4, 14)),
                12411),
            run("2026-12-09 23.59.50", msOf(day.addDays(-1), QTime(23, 59, 50)),
                msOf(day, QTime(0, 0, 20)), 100),
            run("2026-11-01 08.00.00", msOf(QDate(2026, 11, 1), QTime(8, 0, 0)),
                msOf(QDate(2026, 11, 1), QTime(8, 0, 0)), 1),
            run("2026-10-01 00.00.00", msOf(QDate(2026, 10, 1), QTime(0, 0, 0)),
                msOf(QDate(2026, 10, 1), QTime(13, 20, 45)) + 999, 160000),
        };
        // Durations run from first to last capture: 09:02:11 to 10:04:14 is 1:02:03, and 23:59:50
        // to 00:00:20 across midnight is 0:00:30. The 999 ms on the last row are dropped, giving
        // 13:20:45.
        const QList<QStringList> rows {
            { "2026-12-10", "09:02:11", "10:04:14", "1:02:03", "12411" },
            { "2026-12-09", "23:59:50", "00:00:20", "0:00:30", "100" },
            { "2026-11-01", "08:00:00", "08:00:00", "0:00:00", "1" },
            { "2026-10-01", "00:00:00", "13:20:45", "13:20:45", "160000" },
        };
        PlayerWindow& window = rig.open();
        rig.showWindow();
        const int reads = rig.files.reads;
        rig.action("earlierRuns")->trigger();
        RunListDialog* dialog = rig.runList();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("以前的录像"));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), &window);
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("runList"));
        QVERIFY(list && list->isVisible());
        QVERIFY(!dialog->findChild<QLabel*>(QStringLiteral("noRuns"))->isVisible());
        const QTreeWidgetItem* header = list->headerItem();
        QCOMPARE(header->columnCount(), 5);
        const QStringList headers { "日期", "开始", "结束", "时长", "帧数" };
        for (int column = 0; column < 5; ++column)
            QCOMPARE(header->text(column), headers[column]);
        QCOMPARE(list->topLevelItemCount(), int(rows.size()));
        for (int row = 0; row < rows.size(); ++row)
            for (int column = 0; column < 5; ++column)
                QCOMPARE(list->topLevelItem(row)->text(column), rows[row][column]);
        // The newest selected.
        QCOMPARE(list->currentItem(), list->topLevelItem(0));
        QVERIFY(list->topLevelItem(0)->isSelected());
        QCOMPARE(dialog->selectedRun(), rig.runs.runs[0].name);
        // Listed once, and no file read or looked up for it.
        QCOMPARE(rig.runs.listings, 1);
        // The rows come from the catalogue alone, with no frame read or file looked up.
        QCOMPARE(rig.files.reads, reads);
        QVERIFY(rig.files.lookUps.isEmpty());
        // One list at a time.
        rig.action("earlierRuns")->trigger();
        // A second trigger keeps the one open dialog and does not list the runs again.
        QCOMPARE(window.findChildren<RunListDialog*>().size(), 1);
        QCOMPARE(rig.runs.listings, 1);
    }

    // Three ways of choosing play the selected run, and two close the list without choosing.
    void choosesARunToPlay_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("plays");
        QTest::newRow("播放") << "play" << true;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("a double click") << "double click" << true;
        QTest::newRow("取消") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
    }

    // The second row chosen: its run plays, and the menu offers the way back.
    void choosesARunToPlay()
    {
        QFETCH(QString, how);
        QFETCH(bool, plays);
        Rig rig(5);
        const QDate day(2025, 6, 3);
        const QString newer = QStringLiteral("2025-06-03 10.00.00");
        const QString older = QStringLiteral("2025-06-03 09.00.00");
        const qint64 newerMs = msOf(day, QTime(10, 0, 0));
        const qint64 olderMs = msOf(day, QTime(9, 0, 0));
        QVERIFY(rig.writeKeptRun(newer, { kColors[1] }, { newerMs }));
        QVERIFY(rig.writeKeptRun(older, { kColors[3], kColors[4] }, { olderMs, olderMs + 300 }));
        rig.runs.runs
            = { { newer, newerMs, newerMs, 1, 0 }, { older, olderMs, olderMs + 300, 2, 0 } };
        PlayerWindow& window = rig.open();
        rig.showWindow();
        rig.action("earlierRuns")->trigger();
        RunListDialog* dialog = rig.runList();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("runList"));
        const QPoint second = list->visualItemRect(list->topLevelItem(1)).center();
        // A click on the second row selects the older run, whose two frames are coloured
        // kColors[3] and kColors[4].
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(dialog->selectedRun(), older);

        if (how == QLatin1String("play"))
            QTest::mouseClick(
                dialog->findChild<QPushButton*>(QStringLiteral("play")), Qt::LeftButton);
        else if (how == QLatin1String("enter"))
            QTest::keyClick(list, Qt::Key_Return);
        else if (how == QLatin1String("double click"))
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(list, Qt::Key_Escape);
        else
            for (QPushButton* button : dialog->findChildren<QPushButton*>())
                if (button->text() == QStringLiteral("取消"))
                    QTest::mouseClick(button, Qt::LeftButton);
        // Each way closes the dialog; QTRY allows for it going away after the event.
        QTRY_VERIFY(!rig.runList());

        QCOMPARE(window.runDirectory(),
            plays ? FrameStore::runDirectory(older) : FrameStore::frameDirectory);
        // The older run's two frames give a limit of 3, and the current run's five a limit of 6.
        QCOMPARE(rig.state.frameLimit, plays ? 3 : 6);
        QCOMPARE(rig.state.playing, 1);
        QCOMPARE(rig.action("currentRun")->isEnabled(), plays);
        rig.window->playbackTick();
        QVERIFY(near(rig.shownColor(), plays ? kColors[3] : kColors[0]));
        // The run that shows is in use, which the limits of the history leave alone, until
        // another shows.
        QCOMPARE(rig.runs.inUse,
            plays ? QStringList { FrameStore::runDirectory(older) } : QStringList());
        rig.action("currentRun")->trigger();
        QCOMPARE(rig.runs.inUse, QStringList());
    }

    // With no kept run, the dialog shows a line in place of the list, disables play, and Enter
    // does not close it.
    void saysWhenNoRunIsKept()
    {
        Rig rig(2);
        PlayerWindow& window = rig.open();
        rig.showWindow();
        rig.action("earlierRuns")->trigger();
        RunListDialog* dialog = rig.runList();
        QVERIFY(dialog);
        auto* line = dialog->findChild<QLabel*>(QStringLiteral("noRuns"));
        QVERIFY(line && line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("没有以前的录像。"));
        QVERIFY(!dialog->findChild<QTreeWidget*>(QStringLiteral("runList"))->isVisible());
        QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("play"))->isEnabled());
        QVERIFY(dialog->selectedRun().isEmpty());
        // Enter chooses nothing.
        QTest::keyClick(dialog, Qt::Key_Return);
        QCOMPARE(rig.runList(), dialog);
        QCOMPARE(window.runDirectory(), FrameStore::frameDirectory);
    }

    // Ctrl+O reaches the window's shortcut even with the speed box focused, and types nothing into
    // the box. The window must be active for the shortcut to fire.
    void ctrlOOpensTheListFromTheSpeedBox()
    {
        Rig rig(2);
        PlayerWindow& window = rig.open();
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        rig.speedBox()->setFocus();
        QTest::keyClick(rig.speedBox(), Qt::Key_O, Qt::ControlModifier);
        QVERIFY(rig.runList());
        QCOMPARE(rig.speedBox()->text(), QStringLiteral("1.00"));
    }
};

QTEST_MAIN(TestPlayer)
#include "tst_player.moc"
