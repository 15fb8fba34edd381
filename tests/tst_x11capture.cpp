#include "platform/capture/x11/X11ScreenGrabber.h"

#include "ImageFixtures.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QTest>

namespace {

constexpr QSize kFrame(1250, 960);

QImage grab(X11ScreenGrabber& grabber)
{
    return imageOfBmpFile(grabber.grabScreen(kFrame.width(), kFrame.height()));
}

} // namespace

class TestX11Capture : public QObject {
    Q_OBJECT

private slots:
    void capturesTheScreenByAreaAveraging_data()
    {
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<bool>("sharedMemory");
        QTest::newRow("MIT-SHM") << QStringList {} << true;
        QTest::newRow("no MIT-SHM: GetImage")
            << QStringList { QStringLiteral("-extension"), QStringLiteral("MIT-SHM") } << false;
    }

    void capturesTheScreenByAreaAveraging()
    {
        QFETCH(QStringList, serverArguments);
        QFETCH(bool, sharedMemory);
        XvfbServer server;
        QVERIFY(server.start(QSize(1920, 1080), serverArguments));
        TestScreen screen(server.display());
        QVERIFY(screen.connected());
        const QImage picture = busyPicture(QSize(1920, 1080));
        screen.showImage(picture);

        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(grabber.connected());
        const QImage frame = grab(grabber);
        QCOMPARE(grabber.usesSharedMemory(), sharedMemory);
        QCOMPARE(frame.size(), kFrame);
        // Exactly what the scaler makes of the picture: every screen pixel arrived unchanged.
        QCOMPARE(frame, areaScaled(picture, kFrame));

        // The next grab sees what the screen shows now.
        screen.showColor(qRgb(12, 34, 56));
        QCOMPARE(grab(grabber).pixel(700, 500), qRgb(12, 34, 56));
    }

    void followsAChangeOfResolution()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1920, 1080)));
        TestScreen screen(server.display());
        screen.showImage(busyPicture(QSize(1920, 1080)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QCOMPARE(grab(grabber).size(), kFrame);
        QCOMPARE(grabber.screenRect().width, 1920);

        QVERIFY(screen.resize(QSize(1024, 768)));
        const QImage smaller = busyPicture(QSize(1024, 768)).mirrored(true, false);
        screen.showImage(smaller);
        QCOMPARE(grabber.screenRect().width, 1024);
        QCOMPARE(grabber.screenRect().height, 768);
        const QImage frame = grab(grabber);
        QCOMPARE(frame.size(), kFrame);
        QCOMPARE(frame, areaScaled(smaller, kFrame));
    }

    // Nothing drawn since the last grab: the very bytes of the last capture, nothing captured; a
    // drawing, or a change of resolution, is captured again.
    void seesWhenNothingWasDrawn()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1920, 1080)));
        TestScreen screen(server.display());
        screen.showImage(busyPicture(QSize(1920, 1080)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(grabber.tracksDamage());
        const QByteArray first = grabber.grabScreen(kFrame.width(), kFrame.height());
        const QByteArray still = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(still.constData(), first.constData());

        screen.showColor(qRgb(12, 34, 56));
        const QByteArray drawn = grabber.grabScreen(kFrame.width(), kFrame.height());
        QVERIFY(drawn.constData() != first.constData());
        QCOMPARE(imageOfBmpFile(drawn).pixel(700, 500), qRgb(12, 34, 56));
        QCOMPARE(
            grabber.grabScreen(kFrame.width(), kFrame.height()).constData(), drawn.constData());
        // Another size asked for is another capture too.
        QCOMPARE(imageOfBmpFile(grabber.grabScreen(640, 480)).size(), QSize(640, 480));

        QVERIFY(screen.resize(QSize(1024, 768)));
        const QImage smaller = busyPicture(QSize(1024, 768));
        screen.showImage(smaller);
        QCOMPARE(grab(grabber), areaScaled(smaller, kFrame));
    }

    // The monitor is read again when the server tells of a change, also when nothing is drawn.
    void followsANewPrimaryMonitorWithNothingDrawn()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1920, 1080)));
        TestScreen screen(server.display());
        const QImage picture = busyPicture(QSize(1920, 1080));
        screen.showImage(picture);
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QCOMPARE(grab(grabber), areaScaled(picture, kFrame));
        QCOMPARE(grab(grabber), areaScaled(picture, kFrame));

        const QRect right(960, 0, 960, 1080);
        QVERIFY(screen.addPrimaryMonitor(right));
        QCOMPARE(grabber.screenRect(), (X11ScreenGrabber::Rect { 960, 0, 960, 1080 }));
        QCOMPARE(grab(grabber), areaScaled(picture.copy(right), kFrame));
    }

    void capturesEveryTimeWithoutDamage()
    {
        XvfbServer server;
        QVERIFY(server.start(
            QSize(640, 480), { QStringLiteral("-extension"), QStringLiteral("DAMAGE") }));
        TestScreen screen(server.display());
        screen.showColor(qRgb(200, 0, 0));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(!grabber.tracksDamage());
        const QByteArray first = grabber.grabScreen(kFrame.width(), kFrame.height());
        QVERIFY(!first.isEmpty());
        QVERIFY(
            grabber.grabScreen(kFrame.width(), kFrame.height()).constData() != first.constData());
    }

    void givesNothingWithoutAServer()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(640, 480)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QCOMPARE(grab(grabber).size(), kFrame);
        // The server goes away in the middle of a recording.
        server.stop();
        QVERIFY(grabber.grabScreen(kFrame.width(), kFrame.height()).isEmpty());
        QVERIFY(!grabber.connected());

        X11ScreenGrabber nowhere(":65000");
        QVERIFY(!nowhere.connected());
        QVERIFY(nowhere.grabScreen(kFrame.width(), kFrame.height()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestX11Capture)
#include "tst_x11capture.moc"
