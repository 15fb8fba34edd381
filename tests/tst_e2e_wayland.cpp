// The real binary as a native Wayland client on the headless rig's sway, capturing through the
// screen-cast portal: recording driven over AT-SPI, a window whose colour changes midway, frames
// decoded and compared with what was shown, the screen shared only while recording, the restore
// token reused by a second start, and each recording starting from the screen as it is then.

#include "index/FrameIndex.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"
#include "FrameFolder.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "WaylandRig.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <vector>

namespace {

const QString kRecorder = QStringLiteral("Lumetra屏幕录像");
const QString kPlayer = QStringLiteral("Lumetra屏幕录像播放器");
const QString kRecordButton = QStringLiteral("@push button");
constexpr QRgb kFirst = qRgb(0x20, 0x60, 0xd0);
constexpr QRgb kSecond = qRgb(0x30, 0xc0, 0x40);
constexpr QRgb kThird = qRgb(0xc0, 0x30, 0xa0);
constexpr QRgb kFourth = qRgb(0xe0, 0xe0, 0x30);
// Far from the recorder window, which floats in the middle of the output.
constexpr QPoint kSample(100, 100);

bool near(QRgb a, QRgb b) { return colorsNear(a, b, 8); }

// The box of what stands out from the background colour in a frame, looking at every rowStep-th
// row. The tolerance is wide, so that the JPEG's ringing beside the windows' edges does not count.
QRect differingBox(const QImage& frame, QRgb background, int rowStep)
{
    int left = frame.width();
    int right = -1;
    int top = frame.height();
    int bottom = -1;
    for (int y = 0; y < frame.height(); y += rowStep)
        for (int x = 0; x < frame.width(); ++x)
            if (!colorsNear(frame.pixel(x, y), background, 40)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The width of the recorder window in a frame.
int recorderWidth(const QImage& frame, QRgb background)
{
    return differingBox(frame, background, 4).width();
}

bool processRunning(const QString& pidFile)
{
    const QByteArray pid = readBytes(pidFile).trimmed();
    return !pid.isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid));
}

} // namespace

class TestE2eWayland : public QObject {
    Q_OBJECT

private:
    WaylandRig m_rig;
    // Copies in the rig: its user may have no way into the build tree.
    QString m_lumetra;
    QString m_colourWindow;
    QString m_home;
    QString m_frames;
    QStringList m_recorders; // the pid files of the recorders a test started

    QString tokenFile() const
    {
        return m_rig.dataHome() + QStringLiteral("/lumetra/portal-restore-token");
    }

    // Each test records into a home of its own.
    void useHome(const QString& name)
    {
        m_home = m_rig.writableDir(name);
        m_frames = m_home + QStringLiteral("/Ostrel");
    }

    bool startRecorder(const QString& pidFile)
    {
        m_recorders.append(pidFile);
        return m_rig.background(pidFile,
            { QStringLiteral("env"), QStringLiteral("HOME=") + m_home,
                QStringLiteral("QT_LOGGING_RULES=lumetra.platform.debug=true"), m_lumetra });
    }

    bool startColourWindow(const QString& pidFile, QRgb first, QRgb second, const QString& trigger)
    {
        return m_rig.background(
            pidFile, { m_colourWindow, QColor(first).name(), QColor(second).name(), trigger });
    }

    // The screen-cast nodes in the rig's PipeWire (xdg-desktop-portal-wlr makes one per cast,
    // of media class Video/Source); -1 when PipeWire cannot be asked.
    int castNodes() const
    {
        QString nodes;
        if (m_rig.run(
                { QStringLiteral("pw-cli"), QStringLiteral("ls"), QStringLiteral("Node") }, &nodes)
            != 0)
            return -1;
        return int(nodes.count(QStringLiteral("media.class = \"Video/Source\"")));
    }

    // Whether the count of cast nodes comes to expected; a session closes, or a cast starts,
    // a moment after the program asks.
    bool castNodesBecome(int expected) const
    {
        QElapsedTimer clock;
        clock.start();
        while (castNodes() != expected) {
            if (clock.elapsed() > 15000)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    // The colour of one pixel of the rig's output, as grim sees it now.
    QRgb screenPixel(QPoint point) const
    {
        const QString shot
            = m_rig.writableDir(QStringLiteral("shots")) + QStringLiteral("/pixel.png");
        QFile::remove(shot);
        if (m_rig.run({ QStringLiteral("grim"), QStringLiteral("-g"),
                QStringLiteral("%1,%2 1x1").arg(point.x()).arg(point.y()), shot })
            != 0)
            return 0;
        const QImage image(shot);
        return image.isNull() ? 0 : image.pixel(0, 0);
    }

    // Leaves the frame and a screenshot of the rig's output in the working folder
    // (e2e-wayland-NAME-frame.png, -screen.png), for a test that failed on what they show.
    void keepForInspection(const QString& name, const QImage& frame) const
    {
        const QString prefix = QStringLiteral("e2e-wayland-") + name;
        frame.save(prefix + QStringLiteral("-frame.png"));
        const QString shot
            = m_rig.writableDir(QStringLiteral("shots")) + QStringLiteral("/screen.png");
        if (m_rig.run({ QStringLiteral("grim"), shot }) == 0) {
            QFile::remove(prefix + QStringLiteral("-screen.png"));
            QFile::copy(shot, prefix + QStringLiteral("-screen.png"));
        }
    }

    // For a failure on what a frame shows: where it differs from the background, and the windows
    // sway has placed.
    QString layoutReport(const QImage& frame, QRgb background) const
    {
        const QRect differs = differingBox(frame, background, 1);
        QString tree;
        m_rig.run({ QStringLiteral("swaymsg"), QStringLiteral("-t"), QStringLiteral("get_tree"),
                      QStringLiteral("-r") },
            &tree);
        QString windows;
        static const QRegularExpression kWindow(QStringLiteral(
            "\"rect\": \\{\\s*\"x\": (\\d+),\\s*\"y\": (\\d+),\\s*\"width\": (\\d+),\\s*"
            "\"height\": (\\d+)[^}]*\\}[\\s\\S]*?\"name\": \"([^\"]*)\""));
        for (const QRegularExpressionMatch& match : kWindow.globalMatch(tree))
            windows += QStringLiteral(" [%1 %2,%3 %4x%5]")
                           .arg(match.captured(5), match.captured(1), match.captured(2),
                               match.captured(3), match.captured(4));
        return QStringLiteral("the frame differs from the background in %1,%2 %3x%4; windows:%5\n")
            .arg(differs.x())
            .arg(differs.y())
            .arg(differs.width())
            .arg(differs.height())
            .arg(windows);
    }

    // Stops recording and waits until the recorder took it: no tick comes after.
    bool stopRecording()
    {
        return m_rig.press(kRecorder, QStringLiteral("停止录像"))
            && m_rig.waitForText(kRecorder, kRecordButton, QStringLiteral("开始录像"));
    }

    static void endProcess(const QString& pidFile)
    {
        const QByteArray pid = readBytes(pidFile).trimmed();
        if (!pid.isEmpty() && processRunning(pidFile))
            ::kill(pid.toInt(), SIGTERM);
    }

    bool swayShows(const QString& title) const
    {
        QString tree;
        return m_rig.run(
                   { QStringLiteral("swaymsg"), QStringLiteral("-t"), QStringLiteral("get_tree") },
                   &tree)
            == 0
            && tree.contains(QStringLiteral("\"name\": \"%1\"").arg(title));
    }

    void closeRecorder(const QString& pidFile)
    {
        m_rig.run(
            { QStringLiteral("swaymsg"), QStringLiteral("[title=\"^Lumetra屏幕录像$\"] kill") });
        QElapsedTimer clock;
        clock.start();
        while (processRunning(pidFile) && clock.elapsed() < 10000)
            QTest::qWait(50);
        QVERIFY2(!processRunning(pidFile), qPrintable(whatItDoes(pidFile)));
    }

    // Where a process that should have ended stands: its threads, their stacks where gdb can
    // tell, and the end of its output.
    static QString whatItDoes(const QString& pidFile)
    {
        const QString pid = QString::fromLatin1(readBytes(pidFile).trimmed());
        QString report = QStringLiteral("process %1 still runs\n").arg(pid);
        QProcess gdb;
        gdb.start(QStringLiteral("gdb"),
            { QStringLiteral("-p"), pid, QStringLiteral("-batch"), QStringLiteral("-ex"),
                QStringLiteral("thread apply all bt 12") });
        if (gdb.waitForFinished(60000))
            report += QString::fromLocal8Bit(gdb.readAllStandardOutput());
        const QByteArray log = readBytes(pidFile + QStringLiteral(".log"));
        return report + QString::fromLocal8Bit(log.right(3000));
    }

private slots:
    void initTestCase()
    {
        if (!WaylandRig::available())
            QSKIP("the Wayland rig or its preload library is not built");
        QVERIFY(QFileInfo(LumetraProcess::binary()).isExecutable());
        QVERIFY(m_rig.start());
        m_lumetra = m_rig.copyIn(LumetraProcess::binary());
        m_colourWindow = m_rig.copyIn(qEnvironmentVariable("LUMETRA_COLOR_WINDOW"));
        QVERIFY(!m_lumetra.isEmpty() && !m_colourWindow.isEmpty());
    }

    void sharesTheScreenOnlyWhileRecording()
    {
        useHome(QStringLiteral("home0"));
        QFile::remove(tokenFile());
        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra0.pid");
        QVERIFY(startRecorder(pidFile));
        // With no token stored, the portal is asked at launch; the token is kept and the session
        // closed again.
        QTRY_VERIFY_WITH_TIMEOUT(!readBytes(tokenFile()).trimmed().isEmpty(), 20000);
        QVERIFY2(castNodesBecome(0), "a screen cast runs while idle after launch");

        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        QVERIFY2(castNodesBecome(1), "no screen cast while recording");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_frames + QStringLiteral("/截图1.jpg")), 10000);
        QVERIFY(stopRecording());
        QVERIFY2(castNodesBecome(0), "a screen cast runs after the stop");

        QVERIFY(m_rig.press(kRecorder, QStringLiteral("开始录像")));
        QVERIFY2(castNodesBecome(1), "no screen cast while recording again");
        // Play stops recording and opens the player.
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("播放")));
        QTRY_VERIFY_WITH_TIMEOUT(swayShows(kPlayer), 10000);
        QVERIFY2(castNodesBecome(0), "a screen cast runs while the player is open");
        m_rig.run(
            { QStringLiteral("swaymsg"), QStringLiteral("[title=\"^%1$\"] kill").arg(kPlayer) });
        QTRY_VERIFY_WITH_TIMEOUT(!swayShows(kPlayer), 10000);
        QCOMPARE(castNodes(), 0);
        // sway draws the window frames: Qt had no reason to load EGL for its own, for either
        // window.
        const QByteArray maps = readBytes(
            QStringLiteral("/proc/%1/maps").arg(QString::fromLatin1(readBytes(pidFile).trimmed())));
        QVERIFY(maps.contains("libQt6WaylandClient"));
        QVERIFY2(!maps.contains("libEGL_mesa") && !maps.contains("libLLVM"), "EGL is loaded");
        closeRecorder(pidFile);

        // Asked once, at launch; both recordings offered the token and needed no answer.
        const QByteArray log = readBytes(pidFile + QStringLiteral(".log"));
        QCOMPARE(log.count("kept the portal's restore token"), 1);
        QCOMPARE(log.count("offering the stored restore token"), 2);
    }

    // A test that failed half-way leaves no recorder behind to take the next one's clicks.
    void cleanup()
    {
        for (const QString& pidFile : std::as_const(m_recorders)) {
            endProcess(pidFile);
            QTRY_VERIFY_WITH_TIMEOUT(!processRunning(pidFile), 10000);
        }
        m_recorders.clear();
    }

    void cleanupTestCase() { m_rig.stop(); }

    void recordsThroughThePortal()
    {
        useHome(QStringLiteral("home1"));
        const QString trigger
            = m_rig.writableDir(QStringLiteral("trigger")) + QStringLiteral("/go");
        QVERIFY(startColourWindow(
            m_rig.dir() + QStringLiteral("/colour.pid"), kFirst, kSecond, trigger));
        // Wayland maps a window with its first picture: once sway lists it, it shows the first
        // colour, and no frame can catch the bare background instead.
        QTRY_VERIFY_WITH_TIMEOUT(swayShows(QStringLiteral("lumetra-test-colour")), 20000);
        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra1.pid");
        QVERIFY(startRecorder(pidFile));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));

        // Note when each frame appears; the colour changes once three frames are in (the
        // screen cast takes its time to start on a busy machine), then the screen stays still
        // for 2.5 s.
        std::map<int, long long> appeared;
        QElapsedTimer clock;
        clock.start();
        long long changedAt = -1;
        while (changedAt < 0 ? clock.elapsed() < 20000 : clock.elapsed() < changedAt + 2500) {
            for (const int n : framesIn(m_frames))
                appeared.try_emplace(n, clock.elapsed());
            if (changedAt < 0 && appeared.size() >= 3) {
                QFile go(trigger);
                QVERIFY(go.open(QIODevice::WriteOnly));
                changedAt = clock.elapsed();
            }
            QTest::qWait(10);
        }
        QVERIFY2(changedAt >= 0, "fewer than three frames in 20 s");
        QVERIFY(stopRecording());

        const std::vector<int> recorded = framesIn(m_frames);
        QVERIFY2(recorded.size() >= 10, qPrintable(QString::number(recorded.size())));
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        const long long median = medianInterval(appeared);
        QVERIFY2(median >= 250 && median <= 350, qPrintable(QString::number(median)));

        // The first colour, then the second, and nothing else; the still screen after the change
        // still gave a frame at every tick.
        QList<QRgb> colours;
        int stillFrames = 0;
        // The frames of the still screen after the change are one file, stored once; the change
        // itself made a new one.
        QSet<unsigned long long> stillFiles;
        int lastOfFirst = 0;
        int firstOfSecond = 0;
        for (const int n : recorded) {
            const QImage frame = decodeWholeJpeg(m_frames + QStringLiteral("/截图%1.jpg").arg(n));
            QCOMPARE(frame.size(), QSize(1250, 960));
            const QRgb colour = frame.pixel(kSample);
            QVERIFY2(near(colour, kFirst) || near(colour, kSecond),
                qPrintable(QStringLiteral("frame %1: %2").arg(n).arg(QColor(colour).name())));
            const QRgb shown = near(colour, kFirst) ? kFirst : kSecond;
            if (colours.isEmpty() || colours.last() != shown)
                colours << shown;
            if (shown == kFirst)
                lastOfFirst = n;
            else if (firstOfSecond == 0)
                firstOfSecond = n;
            if (shown == kSecond && appeared[n] > changedAt + 1000) {
                ++stillFrames;
                stillFiles.insert(inodeOf(m_frames + QStringLiteral("/截图%1.jpg").arg(n)));
            }
        }
        QCOMPARE(colours, (QList<QRgb> { kFirst, kSecond }));
        QVERIFY2(stillFrames >= 4, qPrintable(QString::number(stillFrames)));
        QCOMPARE(stillFiles.size(), 1);
        QVERIFY(inodeOf(m_frames + QStringLiteral("/截图%1.jpg").arg(lastOfFirst))
            != inodeOf(m_frames + QStringLiteral("/截图%1.jpg").arg(firstOfSecond)));

        // The portal's restore token is kept for the next start.
        const QByteArray token = readBytes(tokenFile()).trimmed();
        QVERIFY(!token.isEmpty());
        closeRecorder(pidFile);

        // A second start asks nothing at launch, offers it at the start of the recording, the
        // portal takes it, and no new one is needed.
        const QString second = m_rig.dir() + QStringLiteral("/lumetra2.pid");
        const QString firstPath = m_frames + QStringLiteral("/截图1.jpg");
        const QDateTime before = QFileInfo(firstPath).lastModified();
        QVERIFY(startRecorder(second));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        // The first recording keeps the run before, its frame 1 too, before the new one is
        // written: a frame 1 missing for a moment is not yet the new one.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(firstPath) && QFileInfo(firstPath).lastModified() != before, 20000);
        QVERIFY(stopRecording());
        QVERIFY(near(decodeWholeJpeg(firstPath).pixel(kSample), kSecond));
        const QByteArray log = readBytes(second + QStringLiteral(".log"));
        QVERIFY(log.contains("offering the stored restore token"));
        QVERIFY(!log.contains("kept the portal's restore token"));
        QCOMPARE(readBytes(tokenFile()).trimmed(), token);
        closeRecorder(second);
    }

    void followsAChangeOfResolution()
    {
        useHome(QStringLiteral("home2"));
        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra3.pid");
        QVERIFY(startRecorder(pidFile));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        const QString firstPath = m_frames + QStringLiteral("/截图1.jpg");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(firstPath), 10000);
        const int widthBefore = recorderWidth(decodeWholeJpeg(firstPath), kSecond);
        QVERIFY2(widthBefore > 0 && widthBefore < 400, qPrintable(QString::number(widthBefore)));
        QVERIFY(m_rig.run({ QStringLiteral("swaymsg"),
                    QStringLiteral("output HEADLESS-1 mode 1024x768") })
            == 0);

        // The frames follow the change: once the compositor and the windows have redrawn at the
        // new size, the newest frame shows the recorder window, of one size in screen pixels,
        // spanning 1280 / 1024 times as much of a frame as before. How long the redrawing takes
        // depends on the machine, so the test waits for it rather than for a set time.
        double ratio = 0;
        QImage newest;
        QElapsedTimer clock;
        clock.start();
        qint64 nudgedAt = 0;
        while (clock.elapsed() < 20000 && qAbs(ratio - 1.25) >= 0.05) {
            QTest::qWait(100);
            // The cast sends a frame when something on the output is drawn again: should the
            // windows' redraw at the new size come before it captures at that size, the output
            // then stays still and the cast keeps its last frame. A redraw of the colour window
            // (its opacity changed by a hundredth, which no pixel compare here can tell) gives it
            // one more.
            if (clock.elapsed() - nudgedAt > 2000) {
                nudgedAt = clock.elapsed();
                for (const char* opacity : { "0.99", "1" })
                    m_rig.run({ QStringLiteral("swaymsg"),
                        QStringLiteral("[title=\"^lumetra-test-colour$\"] opacity %1")
                            .arg(QLatin1String(opacity)) });
            }
            const std::vector<int> recorded = framesIn(m_frames);
            newest = decodeWholeJpeg(m_frames + QStringLiteral("/截图%1.jpg").arg(recorded.back()));
            QCOMPARE(newest.size(), QSize(1250, 960));
            ratio = double(recorderWidth(newest, kSecond)) / widthBefore;
        }
        QString report;
        if (qAbs(ratio - 1.25) >= 0.05) {
            keepForInspection(QStringLiteral("resolution"), newest);
            report = QStringLiteral("ratio %1; %2").arg(ratio).arg(layoutReport(newest, kSecond));
        }
        QVERIFY(stopRecording());
        m_rig.run({ QStringLiteral("swaymsg"), QStringLiteral("output HEADLESS-1 mode 1280x720") });
        closeRecorder(pidFile);
        if (!report.isEmpty())
            report
                += QString::fromLocal8Bit(readBytes(pidFile + QStringLiteral(".log")).right(3000));
        QVERIFY2(qAbs(ratio - 1.25) < 0.05, qPrintable(report));

        // Every tick, before, during and after the change (while the stream takes its buffers
        // back for the new size), wrote a whole 1250 x 960 picture.
        const std::vector<int> recorded = framesIn(m_frames);
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            QCOMPARE(recorded[i], int(i) + 1);
            QCOMPARE(
                decodeWholeJpeg(m_frames + QStringLiteral("/截图%1.jpg").arg(recorded[i])).size(),
                QSize(1250, 960));
        }
    }

    void startsFromTheScreenAsItIsThen()
    {
        useHome(QStringLiteral("home4"));
        // A window of its own, alone on the output.
        endProcess(m_rig.dir() + QStringLiteral("/colour.pid"));
        QTRY_VERIFY_WITH_TIMEOUT(!swayShows(QStringLiteral("lumetra-test-colour")), 10000);
        const QString trigger
            = m_rig.writableDir(QStringLiteral("trigger")) + QStringLiteral("/change");
        const QString colourPid = m_rig.dir() + QStringLiteral("/colour4.pid");
        QVERIFY(startColourWindow(colourPid, kThird, kFourth, trigger));
        QTRY_VERIFY_WITH_TIMEOUT(near(screenPixel(kSample), kThird), 20000);

        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra4.pid");
        QVERIFY(startRecorder(pidFile));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_frames + QStringLiteral("/截图3.jpg")), 20000);
        QVERIFY(stopRecording());
        const int lastBefore = framesIn(m_frames).back();

        // The screen changes while nothing is recorded, then stays still.
        QFile go(trigger);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(near(screenPixel(kSample), kFourth), 10000);
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("开始录像")));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(m_frames + QStringLiteral("/截图%1.jpg").arg(lastBefore + 3)), 20000);
        QVERIFY(stopRecording());
        closeRecorder(pidFile);
        endProcess(colourPid);

        // No tick went without a frame, the first of the second recording included, and that
        // recording shows the new colour from its first frame on.
        const std::vector<int> recorded = framesIn(m_frames);
        QVERIFY(int(recorded.size()) > lastBefore + 2);
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        for (const int n : recorded) {
            const QRgb colour
                = decodeWholeJpeg(m_frames + QStringLiteral("/截图%1.jpg").arg(n)).pixel(kSample);
            QVERIFY2(near(colour, n <= lastBefore ? kThird : kFourth),
                qPrintable(QStringLiteral("frame %1 of %2: %3")
                               .arg(n)
                               .arg(lastBefore)
                               .arg(QColor(colour).name())));
        }
    }

    // A cast that is lost in the middle of a recording (the portal's back-end, which makes the
    // cast, goes away) leaves no gap: every later tick holds the last picture, marked held, so
    // that the player still reaches every frame. The last test: the rig casts no more after it.
    void aLostCastLeavesNoGap()
    {
        useHome(QStringLiteral("home5"));
        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra5.pid");
        QVERIFY(startRecorder(pidFile));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(m_frames + QStringLiteral("/截图3.jpg")), 20000);
        pid_t backEnd = 0;
        for (const QByteArray& line : readBytes(m_rig.dir() + QStringLiteral("/pids")).split('\n'))
            if (line.simplified().split(' ').value(2) == "xdg-desktop-portal-wlr")
                backEnd = line.simplified().split(' ').value(0).toInt();
        QVERIFY(backEnd > 0);
        QCOMPARE(::kill(backEnd, SIGKILL), 0);
        const int lostAt = framesIn(m_frames).back();
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo::exists(m_frames + QStringLiteral("/截图%1.jpg").arg(lostAt + 6)), 10000);
        QVERIFY(stopRecording());
        closeRecorder(pidFile);
        const QByteArray log = readBytes(pidFile + QStringLiteral(".log"));
        QVERIFY2(log.contains("no screen cast to capture"), log.right(3000).constData());

        const std::vector<int> recorded = framesIn(m_frames);
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(recorded[i], int(i) + 1);
        const PathMapping paths(m_home);
        LocalFileSystem files(paths);
        SqliteFrameIndex index(files);
        const OpenIndex open(index);
        const int last = recorded.back();
        for (int n = lostAt + 2; n <= last; ++n) {
            const std::optional<FrameRecord> record = index.frame(n);
            QVERIFY2(record && record->kind == FrameKind::Held, qPrintable(QString::number(n)));
            QCOMPARE(inodeOf(m_frames + QStringLiteral("/截图%1.jpg").arg(n)),
                inodeOf(m_frames + QStringLiteral("/截图%1.jpg").arg(lostAt + 1)));
        }
    }
};

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
