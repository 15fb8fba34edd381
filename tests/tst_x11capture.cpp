#include "frames/FrameStore.h"
#include "platform/capture/x11/X11ScreenGrabber.h"

#include "ImageFixtures.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

namespace {

// What the recorder asks the grabber for.
constexpr QSize kFrame = FrameStore::kFrameSize;

QImage grab(X11ScreenGrabber& grabber)
{
    return imageOfBmpFile(grabber.grabScreen(kFrame.width(), kFrame.height()).bitmap);
}

ScreenCapture::Kind kindOfGrab(X11ScreenGrabber& grabber)
{
    return grabber.grabScreen(kFrame.width(), kFrame.height()).kind;
}

// Paints the screen of an Xvfb started with -fbdir straight into its frame buffer file, as a
// page flip or a GL window can: the X server draws nothing, so it reports no damage.
bool paintBehindTheServer(const QString& fbdir, QRgb color)
{
    QFile buffer(fbdir + QStringLiteral("/Xvfb_screen0"));
    if (!buffer.open(QIODevice::ReadWrite))
        return false;
    // An XWD file: a header of big-endian 32-bit fields, a colour map of 12-byte entries, pixels.
    const QByteArray header = buffer.read(100);
    if (header.size() < 100)
        return false;
    const auto field
        = [&](int index) { return qFromBigEndian<quint32>(header.constData() + 4 * index); };
    const qint64 pixelsAt = qint64(field(0)) + qint64(field(19)) * 12;
    const qint64 bytes = qint64(field(12)) * qint64(field(5));
    QByteArray pixels(bytes, Qt::Uninitialized);
    for (qint64 at = 0; at + 4 <= bytes; at += 4) {
        pixels[at] = char(qBlue(color));
        pixels[at + 1] = char(qGreen(color));
        pixels[at + 2] = char(qRed(color));
        pixels[at + 3] = 0;
    }
    return buffer.seek(pixelsAt) && buffer.write(pixels) == bytes && buffer.flush();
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

    // Nothing drawn since the last grab: the same picture, nothing captured; a drawing, or a
    // change of resolution, is captured again.
    void seesWhenNothingWasDrawn()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1920, 1080)));
        TestScreen screen(server.display());
        screen.showImage(busyPicture(QSize(1920, 1080)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(grabber.tracksDamage());
        const ScreenCapture first = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(first.kind, ScreenCapture::Kind::NewPicture);
        const ScreenCapture still = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(still.kind, ScreenCapture::Kind::SamePicture);
        QCOMPARE(still.bitmap, first.bitmap);

        screen.showColor(qRgb(12, 34, 56));
        const ScreenCapture drawn = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(drawn.kind, ScreenCapture::Kind::NewPicture);
        QCOMPARE(imageOfBmpFile(drawn.bitmap).pixel(700, 500), qRgb(12, 34, 56));
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        // Another size asked for is another capture too.
        const ScreenCapture smallerFrame = grabber.grabScreen(640, 480);
        QCOMPARE(smallerFrame.kind, ScreenCapture::Kind::NewPicture);
        QCOMPARE(imageOfBmpFile(smallerFrame.bitmap).size(), QSize(640, 480));

        QVERIFY(screen.resize(QSize(1024, 768)));
        const QImage smaller = busyPicture(QSize(1024, 768));
        screen.showImage(smaller);
        QCOMPARE(grab(grabber), areaScaled(smaller, kFrame));
    }

    // Drawing that bypasses the damage reports is caught by the capture made now and then all
    // the same: a picture that differs is a new one, an unchanged one stays the same picture.
    void catchesWhatTheDamageReportsMissed()
    {
        QTemporaryDir frameBuffer;
        XvfbServer server;
        QVERIFY(server.start(QSize(640, 480), { QStringLiteral("-fbdir"), frameBuffer.path() }));
        TestScreen screen(server.display());
        screen.showColor(qRgb(200, 0, 0));
        const std::chrono::milliseconds verifyEvery(300);
        X11ScreenGrabber grabber(server.display().toLatin1().constData(), verifyEvery);
        QVERIFY(grabber.tracksDamage());
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::NewPicture);
        // Checked, and still the same; checked again in each phase, then by the rows' hash alone.
        for (int check = 0; check <= X11ScreenGrabber::kCheckPhases; ++check) {
            QThread::msleep(verifyEvery.count() + 50);
            QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        }

        QVERIFY(paintBehindTheServer(frameBuffer.path(), qRgb(0, 0, 210)));
        QThread::msleep(verifyEvery.count() + 50);
        const ScreenCapture missed = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(missed.kind, ScreenCapture::Kind::NewPicture);
        QCOMPARE(imageOfBmpFile(missed.bitmap).pixel(600, 400), qRgb(0, 0, 210));
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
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
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::NewPicture);
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::NewPicture);
    }

    // A server that has gone is noticed at the grab that follows, also where the damage reports
    // would say nothing was drawn: never "the same picture".
    void givesNothingWithoutAServer()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(640, 480)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(grabber.tracksDamage());
        QCOMPARE(grab(grabber).size(), kFrame);
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        // The server goes away in the middle of a recording.
        server.stop();
        const ScreenCapture lost = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(lost.kind, ScreenCapture::Kind::Nothing);
        QCOMPARE(lost.problem, ScreenCapture::Problem::SourceGone);
        QVERIFY(lost.bitmap.isEmpty());
        QVERIFY(!grabber.connected());

        X11ScreenGrabber nowhere(":65000");
        QVERIFY(!nowhere.connected());
        QCOMPARE(nowhere.grabScreen(kFrame.width(), kFrame.height()).problem,
            ScreenCapture::Problem::SourceGone);
    }
};

QTEST_GUILESS_MAIN(TestX11Capture)
#include "tst_x11capture.moc"
