/*
 * Tests X11ScreenGrabber against Xvfb servers that each test starts for itself, with TestScreen
 * drawing pictures, colours and windows on them. Frames are grabbed at the recorder's frame size
 * and compared either with areaScaled copies of what was shown or by the kind of capture. Together
 * the tests check that damage tracking turns an unchanged screen into "the same picture", that
 * band checks catch drawing made straight into Xvfb's frame buffer file, and that changes of
 * resolution and monitor are followed. They also check that excluded windows are painted over and
 * that a lost server gives nothing. Every grab changes the grabber's state, so the order of the
 * grabs in a test is part of what it checks.
 */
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

// Grabs at the frame size and decodes the BMP bytes into a QImage; being a real grab, it also
// consumes whatever damage the grabber had gathered.
QImage grab(X11ScreenGrabber& grabber)
{
    return imageOfBmpFile(grabber.grabScreen(kFrame.width(), kFrame.height()).bitmap);
}

// A full grab that keeps only its kind and drops the bitmap; it counts as a grab, so a following
// grab of the same screen comes back as SamePicture when damage is tracked.
ScreenCapture::Kind kindOfGrab(X11ScreenGrabber& grabber)
{
    return grabber.grabScreen(kFrame.width(), kFrame.height()).kind;
}

// Paints rows of the screen of an Xvfb started with -fbdir (rows from top on; all of them by
// default) straight into its frame buffer file, as a page flip or a GL window can: the X server
// draws nothing, so it reports no damage.
bool paintBehindTheServer(const QString& fbdir, QRgb color, int top = 0, int rows = -1)
{
    // Xvfb started with -fbdir keeps screen 0 in this file in XWD form; if the file cannot be
    // opened the function returns false and the caller's QVERIFY fails.
    QFile buffer(fbdir + QStringLiteral("/Xvfb_screen0"));
    if (!buffer.open(QIODevice::ReadWrite))
        return false;
    // An XWD file: a header of big-endian 32-bit fields, a colour map of 12-byte entries, pixels.
    const QByteArray header = buffer.read(100);
    // A header shorter than 100 bytes is rejected before any field is read, so field() never reads
    // past the data; the highest field used here ends at byte 80.
    if (header.size() < 100)
        return false;
    const auto field
        = [&](int index) { return qFromBigEndian<quint32>(header.constData() + 4 * index); };
    // In XWD, field 0 is the header size and field 19 the number of colour map entries, so the
    // pixels begin after both; field 5 is the pixmap height and field 12 the bytes per line.
    const qint64 pixelsAt = qint64(field(0)) + qint64(field(19)) * 12;
    const qint64 height = field(5);
    const qint64 rowBytes = field(12);
    // The default of -1 means every row from top to the bottom: with top 0 on a 480-row screen
    // that gives rows = 480.
    if (rows < 0)
        rows = int(height - top);
    // Example: with 2560 bytes per line (640 pixels of 4 bytes), top 59 and rows 2 give 5120
    // bytes, written from 59 * 2560 = 151040 bytes after the start of the pixels.
    const qint64 bytes = rowBytes * rows;
    QByteArray pixels(bytes, Qt::Uninitialized);
    // Fills each 4-byte pixel as blue, green, red and a zero pad byte, the order in which the test
    // reads them back from ScreenPixels.
    for (qint64 at = 0; at + 4 <= bytes; at += 4) {
        pixels[at] = char(qBlue(color));
        pixels[at + 1] = char(qGreen(color));
        pixels[at + 2] = char(qRed(color));
        pixels[at + 3] = 0;
    }
    // The range check comes first, so a band reaching below the screen returns false before
    // anything is written; the flush makes the new bytes reach the file before the grabber's next
    // check.
    return top + rows <= height && buffer.seek(pixelsAt + rowBytes * top)
        && buffer.write(pixels) == bytes && buffer.flush();
}

} // namespace

// Each slot starts its own Xvfb server and grabber, so no state passes from one test to the next.
class TestX11Capture : public QObject {
    Q_OBJECT

private slots:
    // Runs the same check once with the MIT-SHM extension and once with it disabled by
    // "-extension", so both ways of reading the screen are compared with the same expected frame.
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
        // The screen is the same size as the picture, so the picture covers it fully and nothing
        // else shows in the grab.
        QVERIFY(server.start(QSize(1920, 1080), serverArguments));
        TestScreen screen(server.display());
        QVERIFY(screen.connected());
        const QImage picture = busyPicture(QSize(1920, 1080));
        screen.showImage(picture);

        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(grabber.connected());
        const QImage frame = grab(grabber);
        // Whether shared memory is in use is only known once the first grab has been made, so this
        // compare follows it.
        QCOMPARE(grabber.usesSharedMemory(), sharedMemory);
        QCOMPARE(frame.size(), kFrame);
        // Exactly what the scaler makes of the picture: every screen pixel arrived unchanged.
        QCOMPARE(frame, areaScaled(picture, kFrame));

        // The next grab sees what the screen shows now.
        screen.showColor(qRgb(12, 34, 56));
        // One pixel of a flat colour is enough here: the whole screen has a single colour, so any
        // point of the frame has to show it.
        QCOMPARE(grab(grabber).pixel(700, 500), qRgb(12, 34, 56));
    }

    void followsAChangeOfResolution()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(1920, 1080)));
        TestScreen screen(server.display());
        screen.showImage(busyPicture(QSize(1920, 1080)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        // The first grab fixes the grabber on the 1920-wide screen before the resize.
        QCOMPARE(grab(grabber).size(), kFrame);
        QCOMPARE(grabber.screenRect().width, 1920);

        QVERIFY(screen.resize(QSize(1024, 768)));
        // Mirroring the new picture makes sure that a scaled copy of the old screen cannot equal
        // the expected frame by chance.
        const QImage smaller = busyPicture(QSize(1024, 768)).mirrored(true, false);
        screen.showImage(smaller);
        // The new size is reported before the next grab, straight after the server's change.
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
        // The DAMAGE extension is on by default, so the grabber can tell that nothing was drawn.
        QVERIFY(grabber.tracksDamage());
        const ScreenCapture first = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(first.kind, ScreenCapture::Kind::NewPicture);
        const ScreenCapture still = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(still.kind, ScreenCapture::Kind::SamePicture);
        // Nothing was drawn between the grabs, so the second capture hands back the first bitmap
        // unchanged.
        QCOMPARE(still.bitmap, first.bitmap);

        screen.showColor(qRgb(12, 34, 56));
        const ScreenCapture drawn = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(drawn.kind, ScreenCapture::Kind::NewPicture);
        QCOMPARE(imageOfBmpFile(drawn.bitmap).pixel(700, 500), qRgb(12, 34, 56));
        // The grab before this one consumed the damage, so without further drawing the screen is
        // the same picture again.
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        // Another size asked for is another capture too.
        const ScreenCapture smallerFrame = grabber.grabScreen(640, 480);
        QCOMPARE(smallerFrame.kind, ScreenCapture::Kind::NewPicture);
        QCOMPARE(imageOfBmpFile(smallerFrame.bitmap).size(), QSize(640, 480));

        // After the resize the picture is compared in full, which shows that the grabber reads the
        // new size rather than keeping the old one.
        QVERIFY(screen.resize(QSize(1024, 768)));
        const QImage smaller = busyPicture(QSize(1024, 768));
        screen.showImage(smaller);
        QCOMPARE(grab(grabber), areaScaled(smaller, kFrame));
    }

    // Drawing that bypasses the damage reports is caught by the checks of a band at a time all
    // the same: a change of the whole screen at the next check, a change of one row or two
    // anywhere within a round of the bands; an unchanged screen stays the same picture.
    void catchesWhatTheDamageReportsMissed_data()
    {
        // withinChecks is how many band checks, one per grab, the painted rows may take before
        // they must show up in a NewPicture.
        QTest::addColumn<QStringList>("serverArguments");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("withinChecks");
        const QStringList noShm { QStringLiteral("-extension"), QStringLiteral("MIT-SHM") };
        // A round visits every band once, so a change confined to one or two rows must be found
        // within that many checks.
        const int round = X11ScreenGrabber::kCheckBands;
        QTest::newRow("whole screen") << QStringList {} << 0 << 480 << 1;
        QTest::newRow("top row") << QStringList {} << 0 << 1 << round;
        // Rows 59 and 60 are painted, a pair that lies around an inner row of the screen rather
        // than at its edges.
        QTest::newRow("two rows between bands") << QStringList {} << 59 << 2 << round;
        QTest::newRow("bottom row") << QStringList {} << 479 << 1 << round;
        QTest::newRow("two rows, GetImage") << noShm << 301 << 2 << round;
        QTest::newRow("whole screen, GetImage") << noShm << 0 << 480 << 1;
    }

    void catchesWhatTheDamageReportsMissed()
    {
        QFETCH(QStringList, serverArguments);
        QFETCH(int, top);
        QFETCH(int, rows);
        QFETCH(int, withinChecks);
        // The temporary directory is passed to -fbdir, which makes Xvfb keep its screen in a file
        // that paintBehindTheServer can write to.
        QTemporaryDir frameBuffer;
        XvfbServer server;
        QVERIFY(server.start(QSize(640, 480),
            QStringList { QStringLiteral("-fbdir"), frameBuffer.path() } + serverArguments));
        TestScreen screen(server.display());
        screen.showColor(qRgb(200, 0, 0));
        const std::chrono::milliseconds verifyEvery(300);
        // The 300 ms interval is short enough that, with the 350 ms sleeps below, every grab falls
        // due for a band check.
        X11ScreenGrabber grabber(server.display().toLatin1().constData(), verifyEvery);
        QVERIFY(grabber.tracksDamage());
        // Only the GetImage rows pass server arguments, so shared memory must be in use exactly
        // when the list is empty.
        QCOMPARE(grabber.usesSharedMemory(), serverArguments.isEmpty());
        const ScreenCapture first = grabber.grabScreen(kFrame.width(), kFrame.height());
        QCOMPARE(first.kind, ScreenCapture::Kind::NewPicture);
        // A round of checks and more finds every band as it was.
        for (int check = 0; check <= X11ScreenGrabber::kCheckBands + 1; ++check) {
            QThread::msleep(verifyEvery.count() + 50);
            QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        }

        // Blue is written behind the server's back, so Xvfb reports no damage for it and only the
        // band checks can find it.
        QVERIFY(paintBehindTheServer(frameBuffer.path(), qRgb(0, 0, 210), top, rows));
        ScreenCapture missed;
        int checks = 0;
        // Stops at the first NewPicture, or after withinChecks grabs; the QCOMPARE after the loop
        // fails if the change was never found.
        while (checks < withinChecks && missed.kind != ScreenCapture::Kind::NewPicture) {
            QThread::msleep(verifyEvery.count() + 50);
            missed = grabber.grabScreen(kFrame.width(), kFrame.height());
            ++checks;
        }
        QCOMPARE(missed.kind, ScreenCapture::Kind::NewPicture);
        QVERIFY(missed.bitmap != first.bitmap);
        const ScreenPixels& pixels = missed.screen;
        QCOMPARE(QSize(pixels.width, pixels.height), QSize(640, 480));
        // Checks the first and the last painted row at x = 320, the middle of the 640-wide screen;
        // a row's bytes start at stride * y and each pixel takes 4 bytes in blue, green, red
        // order.
        for (const int y : { top, top + rows - 1 }) {
            const std::uint8_t* pixel = pixels.pixels + pixels.stride * y + 4 * 320;
            QCOMPARE(qRgb(pixel[2], pixel[1], pixel[0]), qRgb(0, 0, 210));
        }
        // The checks compare with the picture caught from now on.
        for (int check = 0; check <= X11ScreenGrabber::kCheckBands; ++check) {
            QThread::msleep(verifyEvery.count() + 50);
            QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        }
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
        // The second grab is the same picture, so the monitor change below is the only thing that
        // can cause a new capture.
        QCOMPARE(grab(grabber), areaScaled(picture, kFrame));
        QCOMPARE(grab(grabber), areaScaled(picture, kFrame));

        const QRect right(960, 0, 960, 1080);
        // Adding the monitor draws nothing, so the new area must come from the server's report of
        // the change and not from damage.
        QVERIFY(screen.addPrimaryMonitor(right));
        QCOMPARE(grabber.screenRect(), (X11ScreenGrabber::Rect { 960, 0, 960, 1080 }));
        // Only the right half of the picture lies on the new primary monitor, and that half alone
        // is scaled to the frame.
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
    void leavesOutExcludedWindows_data()
    {
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QRect>("finalPlace");
        QTest::addColumn<bool>("excluded");
        QTest::addColumn<bool>("framed");
        const QRect place(300, 200, 600, 400);
        const QString plain = QStringLiteral("Notes");
        const QString keepass = QStringLiteral("keepassxc");
        // Columns: window class, title, place, a later step, the place after that step, whether it
        // is excluded, and whether it gets a title bar frame.
        QTest::newRow("by class") << keepass << plain << place << "" << place << true << false;
        QTest::newRow("by class, other case")
            << QStringLiteral("KeePassXC") << plain << place << "" << place << true << false;
        QTest::newRow("by title") << QStringLiteral("firefox")
                                  << QStringLiteral("Start Page — Mozilla Firefox Private Browsing")
                                  << place << "" << place << true << false;
        QTest::newRow("by title in Chinese")
            << QStringLiteral("browser") << QStringLiteral("新标签页 - 隐私浏览") << place << ""
            << place << true << false;
        QTest::newRow("moved") << keepass << plain << place << "move" << QRect(1100, 500, 600, 400)
                               << true << false;
        QTest::newRow("raised over another")
            << keepass << plain << place << "raise" << place << true << false;
        QTest::newRow("overlapped by another excluded")
            << keepass << plain << place << "overlap" << place << true << false;
        QTest::newRow("half off-screen") << keepass << plain << QRect(1620, 780, 600, 400) << ""
                                         << QRect(1620, 780, 600, 400) << true << false;
        // The "News" title is not excluded at first; the retitle step later gives the window a
        // title that is.
        QTest::newRow("retitled private") << QStringLiteral("firefox") << QStringLiteral("News")
                                          << place << "retitle" << place << true << false;
        // Used as the contrasting case: the same private colour must stay visible when neither
        // class nor title is excluded.
        QTest::newRow("not excluded")
            << QStringLiteral("xterm") << plain << place << "" << place << false << false;
        QTest::newRow("framed, moved by its frame")
            << keepass << plain << place << "move" << QRect(1100, 500, 600, 400) << true << true;
        QTest::newRow("framed, retitled private")
            << QStringLiteral("firefox") << QStringLiteral("News") << place << "retitle" << place
            << true << true;
    }

    // A window whose class or title is excluded shows in no picture: its whole area is one flat
    // colour, wherever it goes, and its old place shows the screen again.
    void leavesOutExcludedWindows()
    {
        QFETCH(QString, wmClass);
        QFETCH(QString, title);
        QFETCH(QRect, place);
        QFETCH(QString, step);
        QFETCH(QRect, finalPlace);
        QFETCH(bool, excluded);
        QFETCH(bool, framed);
        const QSize screenSize(1920, 1080);
        const QRgb background = qRgb(20, 120, 40);
        // Red above 60 occurs only in this colour, so counting such pixels shows whether any part
        // of the window leaked into the frame.
        const QRgb privateColor = qRgb(230, 0, 200); // the only red on the screen
        // Sets the alpha bits to opaque so the colour matches what QImage::pixel returns for a
        // grabbed frame.
        const QRgb painted = X11ScreenGrabber::kPaintedOver | 0xff000000;
        XvfbServer server;
        QVERIFY(server.start(screenSize));
        TestScreen screen(server.display());
        screen.showColor(background);
        X11ScreenGrabber grabber(server.display().toLatin1().constData(),
            X11ScreenGrabber::kVerifyEvery,
            ExcludedWindows(QString::fromUtf8(ExcludedWindows::kDefaultList)));
        QCOMPARE(grab(grabber).pixel(10, 10), background);

        const unsigned window = screen.showWindow(place, privateColor);
        screen.nameWindow(window, wmClass, title);
        // The frame's title bar, in a colour of its own, holds the title.
        constexpr int kTitleHeight = 40;
        // In the framed rows, the frame and not the client is the top-level window that is moved,
        // raised and destroyed.
        const unsigned topLevel
            = framed ? screen.frameWindow(window, place, kTitleHeight, qRgb(0, 60, 90)) : window;
        // Moves the client down by the title height so that the title bar stays visible above it.
        if (framed)
            screen.moveWindow(window, QPoint(0, kTitleHeight));
        // Another program's window over the right half of it.
        const QRect cover(place.center().x(), place.y() + 50, place.width(), 200);
        // For "raise" another window lies over the right half, so the window has to be raised
        // before it is whole on the screen.
        if (step == QLatin1String("raise"))
            screen.showWindow(cover, qRgb(0, 0, 200));
        // Scales a screen point to the frame with integer division: x * frameWidth / 1920 and y *
        // frameHeight / 1080.
        const auto toFrame = [&](QPoint point) {
            return QPoint(point.x() * kFrame.width() / screenSize.width(),
                point.y() * kFrame.height() / screenSize.height());
        };
        const auto redPixels = [](const QImage& frame) {
            int count = 0;
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    count += qRed(frame.pixel(x, y)) > 60 ? 1 : 0;
            return count;
        };
        // The left half is never under the cover window, so its centre shows the window's own
        // colour whenever it is not painted over.
        const QRect leftPart = place.adjusted(0, 0, -place.width() / 2, 0);
        QImage frame = grab(grabber);
        // Rows with the retitle step start with a title that is not excluded, so the window is
        // only hidden after that step.
        const bool hiddenNow = excluded && step != QLatin1String("retitle");
        QCOMPARE(redPixels(frame) == 0, hiddenNow);
        QCOMPARE(frame.pixel(toFrame(leftPart.center())), hiddenNow ? painted : privateColor);

        if (step == QLatin1String("move"))
            screen.moveWindow(topLevel, finalPlace.topLeft());
        else if (step == QLatin1String("raise"))
            screen.raiseWindow(topLevel);
        else if (step == QLatin1String("retitle"))
            screen.nameWindow(window, wmClass, QStringLiteral("News — Incognito"));
        else if (step == QLatin1String("overlap"))
            screen.nameWindow(screen.showWindow(cover, privateColor), wmClass, title);
        // Each step changes the screen or a window's name, and the grabber must treat that as a
        // new picture.
        if (!step.isEmpty())
            QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::NewPicture);
        frame = grab(grabber);
        QCOMPARE(redPixels(frame) == 0, excluded);
        // For the half off-screen row, (1620, 780, 600, 400) clipped to 1920x1080 is (1620, 780,
        // 300, 300), centred at (1769, 929), which is still on the screen.
        const QRect shown = finalPlace.intersected(QRect(QPoint(0, 0), screenSize));
        QCOMPARE(frame.pixel(toFrame(shown.center())), excluded ? painted : privateColor);
        // The title bar holds the excluded title, so it must be painted over along with the
        // client.
        if (framed)
            QCOMPARE(
                frame.pixel(toFrame(finalPlace.topLeft() + QPoint(20, kTitleHeight / 2))), painted);
        // After a move the old top-left corner is no longer covered by the window, so the
        // background must show there and not the painted colour.
        if (step == QLatin1String("move"))
            QCOMPARE(frame.pixel(toFrame(place.topLeft() + QPoint(20, 20))), background);
        if (!excluded)
            return;
        // Gone from the screen: its place shows the screen again.
        screen.destroyWindow(topLevel);
        // Destroying the window draws only the background, yet the grabber must report a new
        // picture for the area it uncovers.
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::NewPicture);
        QCOMPARE(grab(grabber).pixel(toFrame(shown.topLeft() + QPoint(20, 20))), background);
    }

    // A new picture tells which window had the keyboard, as the window manager says, and follows
    // its title; an excluded one is told as none.
    void tellsTheActiveWindow()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(640, 480)));
        TestScreen screen(server.display());
        screen.showColor(qRgb(10, 10, 10));
        X11ScreenGrabber grabber(server.display().toLatin1().constData(),
            X11ScreenGrabber::kVerifyEvery,
            ExcludedWindows(QString::fromUtf8(ExcludedWindows::kDefaultList)));
        // A new colour is drawn before each grab so that damage makes a NewPicture; any other kind
        // gives "?" values that no expected result equals, so the compare fails.
        const auto activeAfterDrawing = [&](QRgb color) {
            screen.showColor(color);
            const ScreenCapture capture = grabber.grabScreen(kFrame.width(), kFrame.height());
            return capture.kind == ScreenCapture::Kind::NewPicture ? capture.screen.activeWindow
                                                                   : ActiveWindow { "?", "?" };
        };
        // With no window active the capture names no window.
        QCOMPARE(activeAfterDrawing(qRgb(1, 2, 3)), ActiveWindow {});

        const unsigned browser = screen.showWindow(QRect(10, 10, 100, 100), qRgb(200, 200, 200));
        screen.nameWindow(
            browser, QStringLiteral("Firefox"), QStringLiteral("新闻 — Mozilla Firefox"));
        const unsigned vault = screen.showWindow(QRect(300, 10, 100, 100), qRgb(200, 200, 200));
        screen.nameWindow(vault, QStringLiteral("keepassxc"), QStringLiteral("Passwords"));
        screen.activateWindow(browser);
        QCOMPARE(activeAfterDrawing(qRgb(4, 5, 6)),
            (ActiveWindow { QStringLiteral("Firefox"), QStringLiteral("新闻 — Mozilla Firefox") }));
        screen.nameWindow(browser, QStringLiteral("Firefox"), QStringLiteral("Weather"));
        QCOMPARE(activeAfterDrawing(qRgb(7, 8, 9)),
            (ActiveWindow { QStringLiteral("Firefox"), QStringLiteral("Weather") }));
        // Excluded by its class, so it is reported as no window even though it has the keyboard.
        screen.activateWindow(vault);
        QCOMPARE(activeAfterDrawing(qRgb(10, 11, 12)), ActiveWindow {});
        screen.activateWindow(browser);
        // The active window's new title is excluded, so it is reported as none as well.
        screen.nameWindow(browser, QStringLiteral("Firefox"), QStringLiteral("Private Browsing"));
        QCOMPARE(activeAfterDrawing(qRgb(13, 14, 15)), ActiveWindow {});
        // Activating window 0 leaves no window with the keyboard.
        screen.activateWindow(0);
        QCOMPARE(activeAfterDrawing(qRgb(16, 17, 18)), ActiveWindow {});
    }

    void givesNothingWithoutAServer()
    {
        XvfbServer server;
        QVERIFY(server.start(QSize(640, 480)));
        X11ScreenGrabber grabber(server.display().toLatin1().constData());
        QVERIFY(grabber.tracksDamage());
        QCOMPARE(grab(grabber).size(), kFrame);
        // Nothing was drawn after the first grab, so this grab is the same picture; the lost
        // server below must give Nothing rather than SamePicture.
        QCOMPARE(kindOfGrab(grabber), ScreenCapture::Kind::SamePicture);
        // The server goes away in the middle of a recording.
        server.stop();
        const ScreenCapture lost = grabber.grabScreen(kFrame.width(), kFrame.height());
        // Losing the server gives the kind Nothing, the SourceGone problem, an empty bitmap and a
        // disconnected grabber.
        QCOMPARE(lost.kind, ScreenCapture::Kind::Nothing);
        QCOMPARE(lost.problem, ScreenCapture::Problem::SourceGone);
        QVERIFY(lost.bitmap.isEmpty());
        QVERIFY(!grabber.connected());

        // This test starts no server for ":65000", so the grabber fails to connect and its grabs
        // report SourceGone.
        X11ScreenGrabber nowhere(":65000");
        QVERIFY(!nowhere.connected());
        QCOMPARE(nowhere.grabScreen(kFrame.width(), kFrame.height()).problem,
            ScreenCapture::Problem::SourceGone);
    }
};

// Runs without a GUI application; QImage and QFile work with the core application alone.
QTEST_GUILESS_MAIN(TestX11Capture)
#include "tst_x11capture.moc"
