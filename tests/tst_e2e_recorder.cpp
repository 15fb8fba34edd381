// The real binary under its own Xvfb, clicked with xdotool, its frames decoded and compared with
// what was on the screen.

#include "frames/FrameStore.h"
#include "index/FrameIndex.h"
#include "platform/files/DiskReserve.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "recorder/RecordingHealth.h"

#include "FakeNotificationServer.h"
#include "FakePortal.h"
#include "FakeScreenSaver.h"
#include "FileFixtures.h"
#include "FrameFolder.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "RecorderProcess.h"
#include "TestScreen.h"
#include "TmpfsMount.h"
#include "XvfbServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

namespace {

constexpr QSize kScreen(1920, 1080);
constexpr QSize kFrame(1250, 960);
// The recorder window covers the top-left corner of every frame: (50, 50) to (220, 120) on the
// screen.
const QRect kRecorderInFrame(0, 0, 160, 120);

bool hasNotification(const FakeNotificationServer& server, const QString& summary)
{
    return std::any_of(server.calls.begin(), server.calls.end(),
        [&](const FakeNotificationServer::Call& call) { return call.summary == summary; });
}

double meanDifferenceOutsideRecorder(const QImage& frame, const QImage& expected)
{
    const QRect right(kRecorderInFrame.right() + 1, 0, kFrame.width() - kRecorderInFrame.width(),
        kFrame.height());
    const QRect below(0, kRecorderInFrame.bottom() + 1, kRecorderInFrame.width(),
        kFrame.height() - kRecorderInFrame.height());
    const double areaRight = double(right.width()) * right.height();
    const double areaBelow = double(below.width()) * below.height();
    return (meanChannelDifference(frame, expected, right) * areaRight
               + meanChannelDifference(frame, expected, below) * areaBelow)
        / (areaRight + areaBelow);
}

} // namespace

class TestE2eRecorder : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<XvfbServer> m_server;
    std::unique_ptr<TestScreen> m_screen;
    QTemporaryDir m_home;
    QImage m_picture;
    QString frames() const { return m_home.filePath(QStringLiteral("Ostrel")); }

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
        m_server = std::make_unique<XvfbServer>();
        QVERIFY(m_server->start(kScreen));
        m_screen = std::make_unique<TestScreen>(m_server->display());
        m_picture = busyPicture(kScreen);
        m_screen->showImage(m_picture);
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_server->saveScreenshot(QStringLiteral("e2e-recorder"));
    }

    // [recording] start-recording=true records from the launch on, without a click; without it,
    // or with another value, the program waits for 按钮1 as it always did.
    void startsRecordingAtLaunchWhereAsked_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("records");
        QTest::newRow("none") << QByteArray() << false;
        QTest::newRow("true") << QByteArray("[recording]\nstart-recording=true\n") << true;
        QTest::newRow("false") << QByteArray("[recording]\nstart-recording=false\n") << false;
    }

    void startsRecordingAtLaunchWhereAsked()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, records);
        QTemporaryDir home;
        if (!settings.isEmpty()) {
            QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config/lumetra")));
            QVERIFY(writeBytes(
                home.filePath(QStringLiteral(".config/lumetra/lumetra.conf")), settings));
        }
        RecorderProcess recorder(*m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        if (records) {
            QTRY_VERIFY_WITH_TIMEOUT(framesIn(folder).size() >= 3, 5000);
            // 按钮1 stops it, as after a click.
            recorder.clickRecord();
            QTest::qWait(400);
            const std::size_t frames = framesIn(folder).size();
            QTest::qWait(700);
            QCOMPARE(framesIn(folder).size(), frames);
        } else {
            QTest::qWait(1200);
            QVERIFY(framesIn(folder).empty());
        }
    }

    void recordsFramesOfTheScreen()
    {
        RecorderProcess recorder(*m_server, m_home.path());
        QVERIFY(recorder.waitForWindow());
        QTRY_VERIFY(QFileInfo(frames()).isDir());
        // FFmpeg and its codecs are loaded by an export that needs them, not by the recorder.
        QVERIFY(!readBytes(QStringLiteral("/proc/%1/maps").arg(recorder.process().processId()))
                     .contains("libavcodec"));

        // Note when each frame appears.
        recorder.clickRecord();
        std::map<int, long long> appeared;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3200) {
            for (const int n : framesIn(frames()))
                appeared.try_emplace(n, clock.elapsed());
            QTest::qWait(5);
        }
        recorder.clickRecord();
        QTest::qWait(400);
        const std::vector<int> recorded = framesIn(frames());
        QVERIFY2(recorded.size() >= 8 && recorded.size() <= 13,
            qPrintable(QString::number(recorded.size())));
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        const long long median = medianInterval(appeared);
        qInfo() << recorded.size() << "frames, median interval" << median << "ms";
        QVERIFY2(median >= 250 && median <= 350, qPrintable(QString::number(median)));

        // Stopped: no more frames.
        QTest::qWait(1000);
        QCOMPARE(framesIn(frames()).size(), recorded.size());

        // As close to the screen as a JPEG of the exact area average is.
        const QImage expected = referenceAreaAverage(m_picture, kFrame);
        const double floor = meanDifferenceOutsideRecorder(jpegRoundTrip(expected, 75), expected);
        for (const int n : recorded) {
            const QImage frame = decodeWholeJpeg(frames() + QStringLiteral("/截图%1.jpg").arg(n));
            QCOMPARE(frame.size(), kFrame);
            const double difference = meanDifferenceOutsideRecorder(frame, expected);
            if (n == 1)
                qInfo() << "mean difference from the screen:" << difference
                        << "; of a JPEG:" << floor;
            QVERIFY2(difference < floor + 0.25,
                qPrintable(QStringLiteral("frame %1: %2").arg(n).arg(difference)));
        }

        // Closing the window ends the process with status 0.
        m_screen->closeWindow(recorder.window());
        QVERIFY(recorder.process().waitForFinished(10000));
        QCOMPARE(recorder.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(recorder.process().exitCode(), 0);
    }

    // A new process numbers its frames from 1 again, and the run before is kept whole in a folder
    // of its own, which the command line lists; a third start keeps the second run too.
    void aNewProcessKeepsTheRunBefore()
    {
        const std::vector<int> before = framesIn(frames());
        QVERIFY(before.size() >= 4);
        std::map<int, unsigned long long> earlier;
        for (const int n : before)
            earlier[n] = inodeOf(frames() + QStringLiteral("/截图%1.jpg").arg(n));
        const QColor colours[] = { QColor(250, 120, 10), QColor(10, 120, 250) };
        for (const QColor& colour : colours) {
            // The run before is moved out of the frame folder while the new one is written: its
            // frames, still there for a moment, are not the new run's.
            std::set<unsigned long long> runBefore;
            for (const int n : framesIn(frames()))
                runBefore.insert(inodeOf(frames() + QStringLiteral("/截图%1.jpg").arg(n)));
            m_screen->showColor(colour.rgb());
            RecorderProcess recorder(*m_server, m_home.path());
            QVERIFY(recorder.waitForWindow());
            recorder.clickRecord();
            const QString third = frames() + QStringLiteral("/截图3.jpg");
            QTRY_VERIFY_WITH_TIMEOUT(
                inodeOf(third) != 0 && !runBefore.contains(inodeOf(third)), 10000);
            recorder.clickRecord();
            m_screen->closeWindow(recorder.window());
            QVERIFY(recorder.process().waitForFinished(10000));
            // This run's frames, of its colour, numbered from 1.
            const QImage first = decodeWholeJpeg(frames() + "/截图1.jpg");
            QVERIFY(colorsNear(first.pixel(800, 600), colour.rgb(), 6));
            QCOMPARE(framesIn(frames()).front(), 1);
        }
        QProcess list;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home.path());
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        list.setProcessEnvironment(environment);
        list.start(LumetraProcess::binary(), { QStringLiteral("--runs") });
        QVERIFY(list.waitForFinished(30000));
        QCOMPARE(list.exitCode(), 0);
        QStringList runs = QString::fromUtf8(list.readAllStandardOutput()).split('\n');
        runs = runs.filter(QRegularExpression(QStringLiteral("^[^#]")));
        QCOMPARE(runs.size(), 2);
        // The oldest run, first recorded, is whole: the same files under the same numbers.
        const QString oldest = frames() + QStringLiteral("/以前的录像/")
            + runs.last().section(QLatin1Char('\t'), 0, 0);
        QCOMPARE(framesIn(oldest), before);
        for (const int n : before)
            QCOMPARE(inodeOf(oldest + QStringLiteral("/截图%1.jpg").arg(n)), earlier[n]);
        // The second, orange.
        const QString second = frames() + QStringLiteral("/以前的录像/")
            + runs.first().section(QLatin1Char('\t'), 0, 0);
        QVERIFY(colorsNear(
            decodeWholeJpeg(second + "/截图1.jpg").pixel(800, 600), qRgb(250, 120, 10), 6));
        m_screen->showImage(m_picture);
    }

    // A still screen costs one frame's storage: its frames are one file under many names. What is
    // drawn, and a change of resolution, make new frames.
    void stillFramesShareTheirStorage()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1280, 720)));
        TestScreen screen(server.display());
        const QImage picture = busyPicture(QSize(1280, 720));
        screen.showImage(picture);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        const auto frame = [&](int n) { return folder + QStringLiteral("/截图%1.jpg").arg(n); };
        const auto newest = [&] {
            const std::vector<int> all = framesIn(folder);
            return all.empty() ? 0 : all.back();
        };
        RecorderProcess recorder(server, home.path());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newest() >= 8, 6000);
        // The click redraws the button for a tick or two; then nothing moves.
        const ino_t still = inodeOf(frame(newest()));
        QVERIFY(linkCount(frame(newest())) >= 4);
        QCOMPARE(inodeOf(frame(newest() - 3)), still);
        const QImage expected = referenceAreaAverage(picture, kFrame);
        // Away from the recorder window, which this screen's scale puts elsewhere in the frame.
        const QRect clear(300, 200, 900, 700);
        const auto nearScreen = [&](const QImage& shot, const QImage& screenScaled) {
            const double floor
                = meanChannelDifference(jpegRoundTrip(screenScaled, 75), screenScaled, clear);
            return meanChannelDifference(shot, screenScaled, clear) < floor + 0.25;
        };
        QVERIFY(nearScreen(decodeWholeJpeg(frame(newest())), expected));

        screen.showColor(qRgb(40, 160, 90));
        QTRY_VERIFY_WITH_TIMEOUT(
            colorsNear(decodeWholeJpeg(frame(newest())).pixel(900, 600), qRgb(40, 160, 90), 8),
            3000);
        const int green = newest();
        QVERIFY(inodeOf(frame(green)) != still);

        QVERIFY(screen.resize(QSize(1024, 576)));
        const QImage smaller = busyPicture(QSize(1024, 576)).mirrored(true, false);
        screen.showImage(smaller);
        const QImage expectedSmaller = referenceAreaAverage(smaller, kFrame);
        QTRY_VERIFY_WITH_TIMEOUT(
            nearScreen(decodeWholeJpeg(frame(newest())), expectedSmaller), 3000);
        QVERIFY(inodeOf(frame(newest())) != inodeOf(frame(green)));
        recorder.clickRecord();
        for (const int n : framesIn(folder))
            QVERIFY(!decodeWholeJpeg(frame(n)).isNull());

        // Frames that share a file have each their own capture time, a tick apart, and say that
        // they show the picture before them.
        QTest::qWait(400);
        const int last = newest();
        const std::vector<FrameRecord> records = indexedFrames(home.path(), last);
        QCOMPARE(int(records.size()), last);
        const PathMapping paths(home.path());
        LocalFileSystem files(paths);
        int same = 0;
        for (int n = 2; n <= last; ++n) {
            const FrameRecord& record = records[std::size_t(n - 1)];
            QVERIFY(record.capturedMs > records[std::size_t(n - 2)].capturedMs);
            const std::optional<FileInfo> file = files.fileInfo(FrameStore::framePath(n));
            QVERIFY(file && record.describes(*file));
            if (inodeOf(frame(n)) == inodeOf(frame(n - 1))) {
                QCOMPARE(record.kind, FrameKind::SamePicture);
                ++same;
            }
        }
        QVERIFY(same >= 3);
    }

    // While idle, the program holds nothing in the frame folder: the disk behind it can be
    // unmounted (a USB stick ejected) while the program runs.
    void letsGoOfTheFrameFolderWhileIdle()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        TmpfsMount disk(folder, QStringLiteral("size=64m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        RecorderProcess recorder(*m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(folder).size() >= 3, 5000);
        recorder.clickRecord();
        QTest::qWait(400);
        QVERIFY2(disk.unmount(), "the frame folder's disk is busy while the program is idle");
        QCOMPARE(recorder.process().state(), QProcess::Running);
    }

    // Below the disk's reserve, a screen that changes gets no new frames, but every tick still has
    // its frame (the picture before it, held), and the desktop is told, once, and once more when
    // there is space again.
    void saysWhenNewFramesCannotBeWrittenAndLeavesNoGap()
    {
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), "no dbus-daemon");
        FakeNotificationServer notifications(bus.address());
        QVERIFY(notifications.registered());
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        const TmpfsMount disk(folder, QStringLiteral("size=100m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        RecorderProcess recorder(*m_server, home.path(), bus.address());
        QVERIFY(recorder.waitForWindow());
        // A screen that changes at every tick.
        int shade = 0;
        QTimer changer;
        connect(&changer, &QTimer::timeout, [&] {
            shade = (shade + 37) % 256;
            m_screen->showColor(qRgb(shade, 255 - shade, 90));
        });
        changer.start(100);
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(folder).size() >= 2, 5000);

        struct statvfs space { };
        ::statvfs(QFile::encodeName(folder).constData(), &space);
        const qint64 total = qint64(space.f_blocks) * qint64(space.f_frsize);
        const qint64 available = qint64(space.f_bavail) * qint64(space.f_frsize);
        const qint64 below = DiskReserve::reserveFor(total) - (2 << 20);
        QVERIFY(writeBytes(folder + QStringLiteral("/filler"), QByteArray(available - below, 'x')));
        QTRY_VERIFY_WITH_TIMEOUT(
            hasNotification(notifications, QStringLiteral("录像写不进新画面")), 10000);
        QVERIFY(QFile::remove(folder + QStringLiteral("/filler")));
        QTRY_VERIFY_WITH_TIMEOUT(
            hasNotification(notifications, QStringLiteral("录像又能写入新画面了")), 10000);
        recorder.clickRecord();
        changer.stop();
        QTest::qWait(400);
        m_screen->showImage(m_picture);

        QCOMPARE(notifications.calls.size(), 2);
        QCOMPARE(notifications.calls[1].replacesId, notifications.calls[0].answeredId);
        const std::vector<int> recorded = framesIn(folder);
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        const std::vector<FrameRecord> records = indexedFrames(home.path(), int(recorded.size()));
        QCOMPARE(records.size(), recorded.size());
        const auto held = std::count_if(records.begin(), records.end(),
            [](const FrameRecord& record) { return record.kind == FrameKind::Held; });
        QVERIFY2(held >= RecordingHealth::kTroubleTicks, qPrintable(QString::number(held)));
        for (const int n : recorded)
            QVERIFY(!decodeWholeJpeg(folder + QStringLiteral("/截图%1.jpg").arg(n)).isNull());
    }

    // While the session is locked nothing is captured: what the screen shows then is in no frame,
    // every tick still has its frame (the last one from before the lock, marked paused in the
    // index), and frames follow the screen again once it is unlocked, by themselves.
    void pausesWhileTheSessionIsLocked()
    {
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), "no dbus-daemon");
        FakeScreenSaver screenSaver(bus.address(), FakeScreenSaver::Flavour::Freedesktop);
        QVERIFY(screenSaver.registered());
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        const auto frame = [&](int n) { return folder + QStringLiteral("/截图%1.jpg").arg(n); };
        const auto newest = [&] {
            const std::vector<int> found = framesIn(folder);
            return found.empty() ? 0 : found.back();
        };
        const auto shows = [&](int n, QRgb color) {
            const QImage picture = decodeWholeJpeg(frame(n));
            return !picture.isNull() && colorsNear(picture.pixel(900, 600), color, 12);
        };
        const QRgb before = qRgb(200, 40, 40);
        const QRgb locked = qRgb(40, 200, 40);
        const QRgb after = qRgb(40, 40, 200);
        m_screen->showColor(before);
        RecorderProcess recorder(*m_server, home.path(), bus.address(), QProcess::SeparateChannels);
        QString log;
        const auto logSays = [&](const char* text) {
            log += QString::fromUtf8(recorder.process().readAllStandardError());
            return log.contains(QLatin1String(text));
        };
        QVERIFY(recorder.waitForWindow());
        QTRY_VERIFY(screenSaver.getActiveCalls() >= 1);
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newest() >= 2 && shows(newest(), before), 5000);

        screenSaver.setActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(logSays("the session is locked"), 5000);
        const int lockHeard = newest();
        m_screen->showColor(locked);
        QTest::qWait(1500);
        // The desktop comes back from behind the lock screen before the unlock is told.
        m_screen->showColor(after);
        QTest::qWait(600);
        const int lastLocked = newest();
        screenSaver.setActive(false);
        QTRY_VERIFY_WITH_TIMEOUT(logSays("the session is unlocked"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(newest(), after), 3000);
        const int unlocked = newest();
        QTRY_VERIFY_WITH_TIMEOUT(newest() >= unlocked + 3, 3000);
        recorder.clickRecord();
        QTest::qWait(400);
        m_screen->showImage(m_picture);

        QVERIFY2(lastLocked - lockHeard >= 5, qPrintable(QString::number(lastLocked - lockHeard)));
        const std::vector<int> recorded = framesIn(folder);
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        for (const int n : recorded)
            QVERIFY2(!shows(n, locked), qPrintable(QString::number(n)));
        const std::vector<FrameRecord> records = indexedFrames(home.path(), int(recorded.size()));
        QCOMPARE(records.size(), recorded.size());
        for (int n = lockHeard + 1; n <= lastLocked; ++n) {
            QCOMPARE(records[std::size_t(n - 1)].kind, FrameKind::Paused);
            QCOMPARE(inodeOf(frame(n)), inodeOf(frame(lockHeard)));
        }
        // Frames before the lock and after the unlock are not paused.
        QVERIFY(records.front().kind != FrameKind::Paused);
        QVERIFY(records.back().kind != FrameKind::Paused);
        QVERIFY(shows(int(recorded.size()), after));
    }

    // lumetra --forget beside a recording program: the recorder forgets between two of its ticks
    // and the command line says it is done; the run's frames so far become black (the whole run is
    // in the last minute), marked forgotten, and recording goes on with new pictures after them.
    void forgetsThroughTheRunningRecorder()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        const auto frame = [&](int n) { return folder + QStringLiteral("/截图%1.jpg").arg(n); };
        const auto newest = [&] {
            const std::vector<int> found = framesIn(folder);
            return found.empty() ? 0 : found.back();
        };
        const QRgb shown = qRgb(200, 60, 160);
        m_screen->showColor(shown);
        RecorderProcess recorder(*m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newest() >= 3, 5000);
        const LumetraRun run = runLumetra(home.path(), { "--forget", "1m" });
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains(QStringLiteral("forgot the last 1 分钟")), qPrintable(run.err));
        const int forgottenUpTo = newest();
        QTRY_VERIFY_WITH_TIMEOUT(newest() >= forgottenUpTo + 3, 5000);
        recorder.clickRecord();
        QTest::qWait(400);
        m_screen->showImage(m_picture);

        const std::vector<int> recorded = framesIn(folder);
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        const std::vector<FrameRecord> records = indexedFrames(home.path(), int(recorded.size()));
        QCOMPARE(records.size(), recorded.size());
        QVERIFY(colorsNear(decodeWholeJpeg(frame(1)).pixel(900, 600), qRgb(0, 0, 0), 8));
        QCOMPARE(records.front().kind, FrameKind::Forgotten);
        QVERIFY(colorsNear(decodeWholeJpeg(frame(newest())).pixel(900, 600), shown, 12));
        QVERIFY(records.back().kind != FrameKind::Forgotten);
        // Every frame is either forgotten and black, or a picture of the screen after it.
        for (const int n : recorded) {
            const bool forgotten = records[std::size_t(n - 1)].kind == FrameKind::Forgotten;
            QVERIFY(colorsNear(
                decodeWholeJpeg(frame(n)).pixel(900, 600), forgotten ? qRgb(0, 0, 0) : shown, 12));
        }
    }

    void aKilledRecorderLeavesNoBrokenFrame()
    {
        for (int round = 0; round < 6; ++round) {
            RecorderProcess recorder(*m_server, m_home.path());
            QVERIFY(recorder.waitForWindow());
            recorder.clickRecord();
            QTest::qWait(300 + QRandomGenerator::global()->bounded(900));
            ::kill(pid_t(recorder.process().processId()), SIGKILL);
            QVERIFY(recorder.process().waitForFinished(5000));
        }
        // Each start kept the frames of the one before, so they are in the kept runs, or in the
        // hidden folder of a keeping that a kill cut short; a process killed before its first
        // tick left none of its own.
        QStringList folders { frames() };
        for (const QFileInfo& run :
            QDir(frames() + QStringLiteral("/以前的录像"))
                .entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            folders += run.filePath();
        int left = 0;
        for (const QString& folder : std::as_const(folders))
            for (const int n : framesIn(folder)) {
                const QString path = folder + QStringLiteral("/截图%1.jpg").arg(n);
                QVERIFY2(!decodeWholeJpeg(path).isNull(), qPrintable(path + " is broken"));
                ++left;
            }
        QVERIFY(left > 0);

        // The next process starts and records cleanly whatever was left behind.
        QFile::remove(frames() + "/截图1.jpg");
        RecorderProcess recorder(*m_server, m_home.path());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(frames() + "/截图1.jpg"), 3000);
        QVERIFY(!decodeWholeJpeg(frames() + "/截图1.jpg").isNull());
        // Nor do the killed ones' temporary files stay: only the running recorder's may be there.
        const QString ownPrefix
            = QStringLiteral(".lumetra-%1-").arg(recorder.process().processId());
        for (const QString& name :
            QDir(frames()).entryList({ ".lumetra-*" }, QDir::Files | QDir::Hidden | QDir::System))
            QVERIFY2(name.startsWith(ownPrefix), qPrintable(name));
    }

    void theXServerGoingAwayEndsTheProgram()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1280, 720)));
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral("Ostrel"));
        LumetraProcess recorder(server.display(), home.path());
        const unsigned window = recorder.waitForWindow(RecorderProcess::kTitle);
        QVERIFY(window);
        recorder.click(window, QPoint(52, 20));
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(folder).size() >= 3, 5000);
        server.stop();
        // The program ends by itself, and what it wrote decodes whole.
        QVERIFY(recorder.process().waitForFinished(10000));
        for (const int n : framesIn(folder))
            QVERIFY(!decodeWholeJpeg(folder + QStringLiteral("/截图%1.jpg").arg(n)).isNull());
    }
};

QTEST_GUILESS_MAIN(TestE2eRecorder)
#include "tst_e2e_recorder.moc"
