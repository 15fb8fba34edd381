// The real binary under its own Xvfb: record a screen whose colour changes midway, open the
// player with 按钮2, and watch the recorded colours come back in order; then seek while paused.
// And export a recording as a video, from the picture's context menu or Ctrl+E, through the save
// dialog; and play a kept run, chosen from the list of earlier runs, then the current one again.
// And open the search over the picture from the keyboard, type, and close it again.

#include "frames/FrameStore.h"

#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "TestScreen.h"
#include "VideoProbe.h"
#include "XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

constexpr QRgb kFirst = qRgb(230, 40, 40);
constexpr QRgb kSecond = qRgb(40, 90, 230);
// Both windows stand at (50, 50) on a screen without a window manager.
const QPoint kWindowOrigin(50, 50);
// A point of the player's picture, far below its control row and from the recorder window.
const QPoint kPicturePoint = kWindowOrigin + QPoint(370, 300);

enum class Shown { First, Second, Other };

Shown classify(QRgb color)
{
    return colorsNear(color, kFirst, 12) ? Shown::First
        : colorsNear(color, kSecond, 12) ? Shown::Second
                                         : Shown::Other;
}

bool isLightGrey(QRgb color)
{
    return qRed(color) > 200 && colorsNear(color, qRgb(qRed(color), qRed(color), qRed(color)), 12);
}

// Makes a run of frames of one colour in folder below home: frame 1, and hard links of it.
bool makeRun(const QTemporaryDir& home, const QString& folder, QRgb color, int frames)
{
    const QDir run(home.filePath(folder));
    const auto frame = [&](int n) { return run.filePath(QStringLiteral("截图%1.jpg").arg(n)); };
    bool made = QDir(home.path()).mkpath(folder)
        && writeBytes(frame(1), encodeJpeg(solidImage(FrameStore::kFrameSize, color), 75));
    for (int n = 2; n <= frames && made; ++n)
        made = ::link(
                   QFile::encodeName(frame(1)).constData(), QFile::encodeName(frame(n)).constData())
            == 0;
    return made;
}

} // namespace

class TestE2ePlayer : public QObject {
    Q_OBJECT

private:
    XvfbServer m_server;
    std::unique_ptr<TestScreen> m_screen;
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
        QVERIFY(m_server.start(QSize(1920, 1080)));
        m_screen = std::make_unique<TestScreen>(m_server.display());
        QVERIFY(m_screen->connected());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_server.saveScreenshot(QStringLiteral("e2e-player"));
    }

    void playsBackWhatWasRecorded()
    {
        LumetraProcess lumetra(m_server.display(), m_home.path());
        const unsigned recorder = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像"));
        QVERIFY(recorder);
        m_screen->showColor(kFirst);
        lumetra.click(recorder, QPoint(52, 20)); // 按钮1: record
        QTest::qWait(1500);
        m_screen->showColor(kSecond);
        QTest::qWait(1500);
        lumetra.click(recorder, QPoint(140, 20)); // 按钮2: stop and play

        const unsigned player = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像播放器"));
        QVERIFY(player);
        // Watch the picture until playback has run out: the first colour, then the second, then
        // no picture after the last frame.
        QList<Shown> seen;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 8000) {
            const Shown now = classify(m_screen->pixelAt(kPicturePoint));
            if (seen.isEmpty() || seen.last() != now)
                seen << now;
            if (seen.size() >= 3 && now == Shown::Other)
                break;
            QTest::qWait(20);
        }
        // The first sample may fall before the first tick (no picture yet).
        if (!seen.isEmpty() && seen.first() == Shown::Other)
            seen.removeFirst();
        QCOMPARE(seen, (QList<Shown> { Shown::First, Shown::Second, Shown::Other }));

        // Paused at the end: a click on the bar shows that frame at once. The bar runs from
        // (224, 0) to (524, 24) in the window; a quarter of the way is early, three quarters late.
        QTest::qWait(400);
        lumetra.click(player, QPoint(224 + 300 * 3 / 4, 12));
        QTRY_COMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::Second);
        lumetra.click(player, QPoint(224 + 300 / 4, 12));
        QTRY_COMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::First);

        // Closing the player returns to the idle recorder; closing that ends the program.
        m_screen->closeWindow(player);
        QTRY_COMPARE(lumetra.findWindow(QStringLiteral("Lumetra屏幕录像播放器")), 0u);
        m_screen->closeWindow(recorder);
        QVERIFY(lumetra.process().waitForFinished(10000));
        QCOMPARE(lumetra.process().exitCode(), 0);
    }

    void exportsAVideo_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("the picture's context menu") << false;
        // In the speed box, where X11's key bindings make Ctrl+E the end of the line.
        QTest::newRow("Ctrl+E in the speed box") << true;
    }

    void exportsAVideo()
    {
        QFETCH(bool, shortcut);
        // Frames 1 and 2, then 3 to 40 as one still stretch (hard links of 3), then 41.
        QTemporaryDir home;
        const QDir frames(home.filePath(QStringLiteral("Ostrel")));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Videos")));
        const QRgb colors[] = { kFirst, kSecond, qRgb(40, 180, 70), qRgb(220, 200, 40) };
        const auto frame
            = [&](int n) { return frames.filePath(QStringLiteral("截图%1.jpg").arg(n)); };
        for (int n = 1; n <= 3; ++n)
            QVERIFY(writeBytes(
                frame(n), encodeJpeg(solidImage(FrameStore::kFrameSize, colors[n - 1]), 75)));
        for (int n = 4; n <= 40; ++n)
            QVERIFY(::link(QFile::encodeName(frame(3)).constData(),
                        QFile::encodeName(frame(n)).constData())
                == 0);
        QVERIFY(
            writeBytes(frame(41), encodeJpeg(solidImage(FrameStore::kFrameSize, colors[3]), 75)));

        LumetraProcess lumetra(m_server.display(), home.path());
        const unsigned recorder = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像"));
        QVERIFY(recorder);
        lumetra.click(recorder, QPoint(140, 20)); // 按钮2: play
        const unsigned player = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像播放器"));
        QVERIFY(player);

        // The context menu of the picture and its one entry, or the shortcut; then the save
        // dialog's proposal taken.
        if (shortcut) {
            lumetra.click(player, QPoint(100, 12)); // 编辑框1
            lumetra.pressKeys({ "ctrl+e" }, player);
        } else {
            lumetra.rightClick(player, kPicturePoint - kWindowOrigin);
            // The menu opens at the pointer, light grey over the picture's strong colours.
            QTRY_VERIFY(isLightGrey(m_screen->pixelAt(kPicturePoint + QPoint(40, 10))));
            lumetra.pressKeys({ "Down", "Return" });
        }
        const unsigned dialog = lumetra.waitForWindow(QStringLiteral("导出视频"));
        QVERIFY(dialog);
        lumetra.pressKeys({ "Return" }, dialog);

        // The video appears under its name only when whole.
        const QDir videos(home.filePath(QStringLiteral("Videos")));
        QStringList made;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(made = videos.entryList({ "Lumetra-*.mp4" }, QDir::Files)).isEmpty(), 60000);
        QCOMPARE(made.size(), 1);
        QVERIFY(made.first().contains(
            QRegularExpression(QStringLiteral("^Lumetra-\\d{8}-\\d{6}\\.mp4$"))));
        QTRY_COMPARE(lumetra.findWindow(QStringLiteral("导出视频")), 0u);
        const QString video = videos.filePath(made.first());
        const VideoInfo info = probeVideo(video);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.size, QSize(1250, 960));
        QCOMPARE(info.frames, 1 + 1 + 30 + 1); // the still stretch squeezed to a second
        const QList<QImage> shown = videoFrames(video, { 0, 1, 2, info.frames - 1 });
        const QRect middle(500, 400, 200, 150);
        for (int i = 0; i < 4; ++i)
            QVERIFY2(colorsNear(averageColor(shown[i], middle), colors[i], 8),
                qPrintable(QString::number(i)));

        m_screen->closeWindow(player);
        QTRY_COMPARE(lumetra.findWindow(QStringLiteral("Lumetra屏幕录像播放器")), 0u);
        m_screen->closeWindow(recorder);
        QVERIFY(lumetra.process().waitForFinished(10000));
        QCOMPARE(lumetra.process().exitCode(), 0);
    }

    void playsAKeptRun_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("the picture's context menu") << false;
        QTest::newRow("Ctrl+O in the speed box") << true;
    }

    void playsAKeptRun()
    {
        QFETCH(bool, shortcut);
        // The current run in the first colour, a kept run in the second; 60 frames each (18 s of
        // playback, hard links of the first frame), a kept run's folder without its summary,
        // which the program then counts.
        QTemporaryDir home;
        QVERIFY(makeRun(home, QStringLiteral("Ostrel"), kFirst, 60));
        QVERIFY(
            makeRun(home, QStringLiteral("Ostrel/以前的录像/2026-12-01 08.00.00"), kSecond, 60));

        LumetraProcess lumetra(m_server.display(), home.path());
        const unsigned recorder = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像"));
        QVERIFY(recorder);
        lumetra.click(recorder, QPoint(140, 20)); // 按钮2: play
        const unsigned player = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像播放器"));
        QVERIFY(player);
        QTRY_COMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::First);

        // The list of earlier runs, from the menu (its second entry, after the export) or the
        // shortcut; its one row, selected, played with Enter.
        if (shortcut) {
            lumetra.click(player, QPoint(100, 12)); // 编辑框1
            lumetra.pressKeys({ "ctrl+o" }, player);
        } else {
            lumetra.rightClick(player, kPicturePoint - kWindowOrigin);
            QTRY_VERIFY(isLightGrey(m_screen->pixelAt(kPicturePoint + QPoint(40, 10))));
            lumetra.pressKeys({ "Down", "Down", "Return" });
        }
        const unsigned list = lumetra.waitForWindow(QStringLiteral("以前的录像"));
        QVERIFY(list);
        lumetra.pressKeys({ "Return" }, list);
        QTRY_COMPARE(lumetra.findWindow(QStringLiteral("以前的录像")), 0u);
        QTRY_COMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::Second);

        // "返回当前录像", the menu's last entry: the current run again.
        lumetra.rightClick(player, kPicturePoint - kWindowOrigin);
        QTRY_VERIFY(isLightGrey(m_screen->pixelAt(kPicturePoint + QPoint(40, 10))));
        lumetra.pressKeys({ "Down", "Down", "Down", "Return" });
        QTRY_COMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::First);

        m_screen->closeWindow(player);
        QTRY_COMPARE(lumetra.findWindow(QStringLiteral("Lumetra屏幕录像播放器")), 0u);
        m_screen->closeWindow(recorder);
        QVERIFY(lumetra.process().waitForFinished(10000));
        QCOMPARE(lumetra.process().exitCode(), 0);
    }

    // The search field over the top of the picture: Ctrl+F from the speed box opens it, typed
    // text is searched (and found nowhere: no text of these frames was read), Enter with nothing
    // found and F3 go nowhere, Esc closes the field and not the player.
    void searchesFromTheKeyboard()
    {
        // 200 frames, a minute of playback: the picture shows the first colour throughout.
        QTemporaryDir home;
        QVERIFY(makeRun(home, QStringLiteral("Ostrel"), kFirst, 200));
        LumetraProcess lumetra(m_server.display(), home.path());
        const unsigned recorder = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像"));
        QVERIFY(recorder);
        lumetra.click(recorder, QPoint(140, 20)); // 按钮2: play
        const unsigned player = lumetra.waitForWindow(QStringLiteral("Lumetra屏幕录像播放器"));
        QVERIFY(player);
        QTRY_COMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::First);
        // The rows of the picture that something covers, down a column below the control row.
        const auto coveredRows = [&] {
            int rows = 0;
            for (int y = 34; y < 240; ++y)
                rows += classify(m_screen->pixelAt(kWindowOrigin + QPoint(370, y))) != Shown::First;
            return rows;
        };
        QCOMPARE(coveredRows(), 0);

        lumetra.click(player, QPoint(100, 12)); // 编辑框1
        lumetra.pressKeys({ "ctrl+f" }, player);
        int opened = 0;
        QTRY_VERIFY((opened = coveredRows()) > 16);
        // The status line ("没有找到") below the field once the search has run.
        lumetra.pressKeys({ "a", "b", "c" }, player);
        int searched = 0;
        QTRY_VERIFY((searched = coveredRows()) > opened);
        lumetra.pressKeys({ "Return", "F3", "shift+F3" }, player);
        QTest::qWait(300);
        QCOMPARE(coveredRows(), searched);

        lumetra.pressKeys({ "Escape" }, player);
        QTRY_COMPARE(coveredRows(), 0);
        QVERIFY(lumetra.findWindow(QStringLiteral("Lumetra屏幕录像播放器")));
        QCOMPARE(classify(m_screen->pixelAt(kPicturePoint)), Shown::First);
        // Opened again, from the picture's context menu: the third entry that can be chosen, after
        // the export and the earlier runs ("返回当前录像" is not while the current run shows).
        lumetra.rightClick(player, kPicturePoint - kWindowOrigin);
        QTRY_VERIFY(isLightGrey(m_screen->pixelAt(kPicturePoint + QPoint(40, 10))));
        lumetra.pressKeys({ "Down", "Down", "Down", "Return" });
        QTRY_VERIFY(coveredRows() > opened);
        QCOMPARE(lumetra.findWindow(QStringLiteral("导出视频")), 0u);
        QCOMPARE(lumetra.findWindow(QStringLiteral("以前的录像")), 0u);

        m_screen->closeWindow(player);
        QTRY_COMPARE(lumetra.findWindow(QStringLiteral("Lumetra屏幕录像播放器")), 0u);
        m_screen->closeWindow(recorder);
        QVERIFY(lumetra.process().waitForFinished(10000));
        QCOMPARE(lumetra.process().exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestE2ePlayer)
#include "tst_e2e_player.moc"
