// The player at the pace that its speed asks: the real window on the X server (DISPLAY), the real
// timer and event loop, a few seconds at each speed. Prints the ticks a second against what the
// timer's period asks (300 / speed ms, truncated), the pictures decoded a second, and the CPU of
// this process and of the X server over the same wall time, in cores.
//
// Arguments: the speeds, 1 10 50 100 300 when none are given. Environment: LUMETRA_BENCH_DIR, the
// home folder for the frames (a temporary one where it is not set: BenchHome);
// LUMETRA_BENCH_PICTURE, the picture the frames show (PNG); LUMETRA_BENCH_XSERVER_PID, the X
// server's process, when its CPU is wanted.

#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/TextSearch.h"
#include "platform/capture/NullScreenGrabber.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/ImageDecoder.h"
#include "platform/image/TurboJpegConverter.h"
#include "platform/image/TurboJpegDecoder.h"
#include "player/PlayerWindow.h"
#include "text/TextReading.h"

#include "BenchHome.h"
#include "FileFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Enough frames for the fastest run: 1,000 ticks a second.
constexpr int kFrames = 6000;
constexpr double kSecondsPerRun = 4.0;
// At speed 1 a tick comes every 300 ms: measure at least this many of them.
constexpr int kMinTicksPerRun = 20;

double processCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// User and system time of another process, in seconds; 0 when it cannot be read.
double otherCpuSeconds(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // Fields after the command name, which may hold spaces: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A frame of the picture as the recorder stores it, under every frame number: one file, linked.
bool makeFrames(const QString& home, const QString& picturePath)
{
    const QImage picture(picturePath);
    if (picture.isNull())
        return false;
    const QString folder = home + QStringLiteral("/Ostrel");
    QDir().mkpath(folder);
    const QString first = folder + QStringLiteral("/截图1.jpg");
    if (!writeBytes(first,
            encodeJpeg(picture.scaled(
                           FrameStore::kFrameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                75)))
        return false;
    const QByteArray target = QFile::encodeName(first);
    for (int n = 2; n <= kFrames; ++n) {
        const QByteArray link = QFile::encodeName(folder + QStringLiteral("/截图%1.jpg").arg(n));
        ::unlink(link.constData());
        if (::link(target.constData(), link.constData()) != 0)
            return false;
    }
    return true;
}

// Counts the decodings and the CPU they take.
class TimedDecoder : public ImageDecoder {
public:
    explicit TimedDecoder(ImageDecoder& real)
        : m_real(real)
    {
    }
    QImage decodeToFit(const QByteArray& bytes, QSize box) override
    {
        const double start = threadCpuSeconds();
        QImage picture = m_real.decodeToFit(bytes, box);
        cpuSeconds += threadCpuSeconds() - start;
        ++calls;
        return picture;
    }
    int calls = 0;
    double cpuSeconds = 0;

private:
    static double threadCpuSeconds()
    {
        timespec now;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }
    ImageDecoder& m_real;
};

struct Result {
    int periodMs;
    double askedPerSecond;
    double ticksPerSecond;
    double decodesPerSecond;
    double decodeMs;
    double cores;
    double xCores;
    double refreshHz;
};

Result measure(int speed, const PlatformServices& services, TimedDecoder& decoder, qint64 xPid)
{
    AppState state;
    PlayerWindow player(state, services); // opens playing at speed 1: pause, set the speed
    player.togglePlayback();
    auto* speedBox = player.findChild<QLineEdit*>(QStringLiteral("编辑框1"));
    speedBox->setText(QString::number(speed));
    player.applySpeed(PlayerWindow::kEnterKeyCode, 0);
    player.show();
    if (!QTest::qWaitForWindowExposed(&player))
        std::fprintf(stderr, "the player's window was not shown\n");
    QTest::qWait(200);

    const int periodMs = int(PlayerWindow::kBasePeriodMs / speed);
    const double seconds = std::max(kSecondsPerRun, kMinTicksPerRun * periodMs / 1000.0);
    const int decodesBefore = decoder.calls;
    const double decodeCpuBefore = decoder.cpuSeconds;
    const double cpuBefore = processCpuSeconds();
    const double xBefore = otherCpuSeconds(xPid);
    // The ticks are counted from the first to the last seen, at the timer's signal: a run holds a
    // whole number of periods.
    QElapsedTimer wall;
    qint64 firstTickNs = -1;
    qint64 lastTickNs = -1;
    qint32 firstFrame = 0;
    qint32 lastFrame = 0;
    auto* timer = player.findChild<QTimer*>(QStringLiteral("时钟1"));
    const auto seen = QObject::connect(timer, &QTimer::timeout, [&] {
        lastTickNs = wall.nsecsElapsed();
        lastFrame = state.currentFrame;
        if (firstTickNs < 0) {
            firstTickNs = lastTickNs;
            firstFrame = lastFrame;
        }
    });
    wall.start();
    player.togglePlayback();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    QObject::disconnect(seen);
    const double ticksPerSecond = lastTickNs > firstTickNs
        ? (lastFrame - firstFrame) / (double(lastTickNs - firstTickNs) / 1e9)
        : 0;
    const int decodes = decoder.calls - decodesBefore;
    const Result result { periodMs, 1000.0 / periodMs, ticksPerSecond, decodes / elapsed,
        decodes > 0 ? (decoder.cpuSeconds - decodeCpuBefore) * 1000 / decodes : 0,
        (processCpuSeconds() - cpuBefore) / elapsed, (otherCpuSeconds(xPid) - xBefore) / elapsed,
        player.screen() ? player.screen()->refreshRate() : 0 };
    player.togglePlayback();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const BenchHome home(qEnvironmentVariable("LUMETRA_BENCH_DIR"));
    if (!home.isValid())
        return 2;
    QApplication application(argc, argv);
    if (!makeFrames(home.path(), qEnvironmentVariable("LUMETRA_BENCH_PICTURE"))) {
        std::fprintf(stderr, "LUMETRA_BENCH_PICTURE names no picture\n");
        return 2;
    }
    QList<int> speeds;
    for (int i = 1; i < argc; ++i)
        speeds << QString::fromLocal8Bit(argv[i]).toInt();
    if (speeds.isEmpty())
        speeds = { 1, 10, 50, 100, 300 };
    const qint64 xPid = qEnvironmentVariable("LUMETRA_BENCH_XSERVER_PID").toLongLong();

    PathMapping paths(home.path());
    LocalFileSystem files(paths);
    LocalFileFinder finder(paths);
    TurboJpegConverter converter(files);
    TurboJpegDecoder realDecoder;
    TimedDecoder decoder(realDecoder);
    NullScreenGrabber grabber;
    SqliteFrameIndex index(files);
    RecordingNotifier notifier;
    NoEarlierRuns noEarlierRuns;
    NoKeptRuns noKeptRuns;
    NoTextReading noReading;
    NoTextSearch noSearch;
    const PlatformServices services { grabber, converter, files, finder, decoder, index, notifier,
        noEarlierRuns, noKeptRuns, noReading, noSearch };

    std::printf("%6s %7s %10s %10s %7s %10s %10s %10s %10s %8s\n", "speed", "period", "asked/s",
        "ticks/s", "ratio", "decodes/s", "decode ms", "CPU cores", "X cores", "refresh");
    for (const int speed : speeds) {
        const Result r = measure(speed, services, decoder, xPid);
        std::printf("%6d %5d ms %10.1f %10.1f %7.3f %10.1f %10.2f %10.3f %10.3f %5.0f Hz\n", speed,
            r.periodMs, r.askedPerSecond, r.ticksPerSecond, r.ticksPerSecond / r.askedPerSecond,
            r.decodesPerSecond, r.decodeMs, r.cores, r.xCores, r.refreshHz);
        std::fflush(stdout);
    }
    return 0;
}
