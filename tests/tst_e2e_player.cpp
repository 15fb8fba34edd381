// The real binary under its own Xvfb: record a screen whose colour changes midway, open the
// player with 按钮2, and watch the recorded colours come back in order; then seek while paused.

#include "ImageFixtures.h"
#include "LumetraProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
};

QTEST_GUILESS_MAIN(TestE2ePlayer)
#include "tst_e2e_player.moc"
