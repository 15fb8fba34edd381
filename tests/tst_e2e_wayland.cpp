// The real binary as a native Wayland client on the headless rig's sway, capturing through the
// screen-cast portal: recording driven over AT-SPI, a window whose colour changes midway, frames
// decoded and compared with what was shown, and the restore token reused by a second start.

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
#include <QTest>

#include <algorithm>
#include <csignal>
#include <map>
#include <vector>

namespace {

const QString kRecorder = QStringLiteral("Lumetra屏幕录像");
constexpr QRgb kFirst = qRgb(0x20, 0x60, 0xd0);
constexpr QRgb kSecond = qRgb(0x30, 0xc0, 0x40);
// Far from the recorder window, which floats in the middle of the output.
constexpr QPoint kSample(100, 100);

bool near(QRgb a, QRgb b) { return colorsNear(a, b, 8); }

// The width of what differs from the background colour: the recorder window in a frame.
int recorderWidth(const QImage& frame, QRgb background)
{
    int left = frame.width();
    int right = -1;
    for (int y = 0; y < frame.height(); y += 4)
        for (int x = 0; x < frame.width(); ++x)
            if (!near(frame.pixel(x, y), background)) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return right - left + 1;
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
    QString m_home;
    QString m_frames;

    // Each test records into a home of its own.
    void useHome(const QString& name)
    {
        m_home = m_rig.writableDir(name);
        m_frames = m_home + QStringLiteral("/Ostrel");
    }

    bool startRecorder(const QString& pidFile)
    {
        return m_rig.background(pidFile,
            { QStringLiteral("env"), QStringLiteral("HOME=") + m_home,
                QStringLiteral("QT_LOGGING_RULES=lumetra.platform.debug=true"),
                LumetraProcess::binary() });
    }

    void closeRecorder(const QString& pidFile)
    {
        m_rig.run(
            { QStringLiteral("swaymsg"), QStringLiteral("[title=\"^Lumetra屏幕录像$\"] kill") });
        QTRY_VERIFY_WITH_TIMEOUT(!processRunning(pidFile), 10000);
    }

private slots:
    void initTestCase()
    {
        if (!WaylandRig::available())
            QSKIP("the Wayland rig or its preload library is not built");
        QVERIFY(QFileInfo(LumetraProcess::binary()).isExecutable());
        QVERIFY(m_rig.start());
    }

    void cleanupTestCase() { m_rig.stop(); }

    void recordsThroughThePortal()
    {
        useHome(QStringLiteral("home1"));
        const QString trigger
            = m_rig.writableDir(QStringLiteral("trigger")) + QStringLiteral("/go");
        QVERIFY(m_rig.background(m_rig.dir() + QStringLiteral("/colour.pid"),
            { qEnvironmentVariable("LUMETRA_COLOR_WINDOW"), QColor(kFirst).name(),
                QColor(kSecond).name(), trigger }));
        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra1.pid");
        QVERIFY(startRecorder(pidFile));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));

        // Note when each frame appears; the colour changes after 1.5 s, then the screen stays
        // still.
        std::map<int, long long> appeared;
        QElapsedTimer clock;
        clock.start();
        bool changed = false;
        while (clock.elapsed() < 4000) {
            if (!changed && clock.elapsed() > 1500) {
                QFile go(trigger);
                QVERIFY(go.open(QIODevice::WriteOnly));
                changed = true;
            }
            for (const int n : framesIn(m_frames))
                appeared.try_emplace(n, clock.elapsed());
            QTest::qWait(10);
        }
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("停止录像")));
        QTest::qWait(500);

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
        for (const int n : recorded) {
            const QImage frame = decodeWholeJpeg(m_frames + QStringLiteral("/截图%1.jpg").arg(n));
            QCOMPARE(frame.size(), QSize(1250, 960));
            const QRgb colour = frame.pixel(kSample);
            QVERIFY2(near(colour, kFirst) || near(colour, kSecond),
                qPrintable(QStringLiteral("frame %1: %2").arg(n).arg(QColor(colour).name())));
            const QRgb shown = near(colour, kFirst) ? kFirst : kSecond;
            if (colours.isEmpty() || colours.last() != shown)
                colours << shown;
            if (shown == kSecond && appeared[n] > 2500)
                ++stillFrames;
        }
        QCOMPARE(colours, (QList<QRgb> { kFirst, kSecond }));
        QVERIFY2(stillFrames >= 4, qPrintable(QString::number(stillFrames)));

        // The portal's restore token is kept for the next start.
        const QByteArray token
            = readBytes(m_rig.dataHome() + QStringLiteral("/lumetra/portal-restore-token"))
                  .trimmed();
        QVERIFY(!token.isEmpty());
        closeRecorder(pidFile);
        QVERIFY(!readBytes(pidFile + QStringLiteral(".log"))
                     .contains("offering the stored restore token"));

        // A second start offers it, the portal takes it, and no new one is needed.
        const QString second = m_rig.dir() + QStringLiteral("/lumetra2.pid");
        const QDateTime before = QFileInfo(m_frames + QStringLiteral("/截图1.jpg")).lastModified();
        QVERIFY(startRecorder(second));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFileInfo(m_frames + QStringLiteral("/截图1.jpg")).lastModified() != before, 5000);
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("停止录像")));
        QVERIFY(
            near(decodeWholeJpeg(m_frames + QStringLiteral("/截图1.jpg")).pixel(kSample), kSecond));
        QVERIFY(readBytes(second + QStringLiteral(".log"))
                    .contains("offering the stored restore token"));
        QCOMPARE(
            readBytes(m_rig.dataHome() + QStringLiteral("/lumetra/portal-restore-token")).trimmed(),
            token);
        closeRecorder(second);
    }

    void followsAChangeOfResolution()
    {
        useHome(QStringLiteral("home2"));
        const QString pidFile = m_rig.dir() + QStringLiteral("/lumetra3.pid");
        QVERIFY(startRecorder(pidFile));
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("屏幕录像")));
        QTest::qWait(1000);
        QVERIFY(m_rig.run({ QStringLiteral("swaymsg"),
                    QStringLiteral("output HEADLESS-1 mode 1024x768") })
            == 0);
        QTest::qWait(1500);
        QVERIFY(m_rig.press(kRecorder, QStringLiteral("停止录像")));
        m_rig.run({ QStringLiteral("swaymsg"), QStringLiteral("output HEADLESS-1 mode 1280x720") });
        closeRecorder(pidFile);

        // Frames stay 1250 x 960 and show the new screen: the recorder window, of one size in
        // screen pixels, spans 1280 / 1024 times as much of a frame after the change as before.
        const std::vector<int> recorded = framesIn(m_frames);
        const QImage first = decodeWholeJpeg(m_frames + QStringLiteral("/截图1.jpg"));
        const QImage last
            = decodeWholeJpeg(m_frames + QStringLiteral("/截图%1.jpg").arg(recorded.back()));
        QCOMPARE(first.size(), QSize(1250, 960));
        QCOMPARE(last.size(), QSize(1250, 960));
        const double ratio = double(recorderWidth(last, kSecond)) / recorderWidth(first, kSecond);
        QVERIFY2(qAbs(ratio - 1.25) < 0.05, qPrintable(QString::number(ratio)));
    }
};

QTEST_GUILESS_MAIN(TestE2eWayland)
#include "tst_e2e_wayland.moc"
