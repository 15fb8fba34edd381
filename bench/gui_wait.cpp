// How long an event in the recorder's window may wait while recording starts and runs: the real
// recorder on the real platform (X11, or the screen-cast portal on a Wayland session) with its
// event loop running, and a probe timer every 5 ms beside its 300 ms capture timer. A gap between
// two of the probe's ticks beyond its period is a time the event loop was kept from any event: a
// capture tick that encodes, or one that waits for something.
//
//   bench_gui_wait SECONDS [EARLIER]    (the frames go to a temporary home of its own, BenchHome)
// prints "start_ms run_ms ticks frames kept_ms": the longest wait in the first 2 s after the click
// that starts recording, the longest after those, the capture ticks run, the frames written, and
// with EARLIER the time from the click until the run before (EARLIER frames, made first: hard links
// of one frame with their rows in the index, as a still day records them) was kept (-1 if not
// within the recording).

#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/SqliteFrameIndex.h"
#include "platform/NativePlatform.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReaderMain.h"

#include "BenchHome.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An earlier run of count frames in the frame folder of home, each with its row in the index: a
// small JPEG every thousand frames, the others hard links of the one before them, as a screen
// that seldom changes records them. (A file has at most 65,000 names on ext4: one picture for all
// of them would leave the rest without a file.)
void makeEarlierRun(const QString& home, int count)
{
    constexpr int kFramesPerPicture = 1000;
    const QString folder = home + QStringLiteral("/Ostrel");
    QDir().mkpath(folder);
    PathMapping paths(home);
    LocalFileSystem files(paths);
    SqliteFrameIndex index(files);
    const OpenIndex open(index);
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - qint64(count) * 300;
    index.beginRecording(startMs);
    QByteArray picture;
    struct stat info { };
    for (int n = 1; n <= count; ++n) {
        const QByteArray name = QFile::encodeName(folder + QStringLiteral("/截图%1.jpg").arg(n));
        const bool newPicture = (n - 1) % kFramesPerPicture == 0;
        if (newPicture) {
            QFile file(QFile::decodeName(name));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(30000, char('a' + n % 26)));
            file.close();
            picture = name;
            ::stat(picture.constData(), &info);
        } else if (::link(picture.constData(), name.constData()) != 0) {
            qFatal("cannot make frame %d of the earlier run", n);
        }
        index.recordFrame(n,
            { startMs + qint64(n - 1) * 300,
                newPicture ? FrameKind::NewPicture : FrameKind::SamePicture, info.st_ino,
                info.st_size, qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec });
    }
}

bool earlierRunKept(const QString& home)
{
    const QDir kept(home + QStringLiteral("/Ostrel/以前的录像"));
    return !kept.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    // The recorder's text reading starts this program again as its reader, as it starts lumetra:
    // it must be one, or it would be another recorder that starts another, and so on.
    if (argc == 2 && std::strcmp(argv[1], kReadTextOption) == 0)
        return runTextReader(STDIN_FILENO, STDOUT_FILENO);
    const BenchHome home;
    if (!home.isValid())
        return 2;
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 20;
    const int earlier = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    if (earlier > 0)
        makeEarlierRun(home.path(), earlier);
    AppState state;
    NativePlatform platform(home.path());
    RecorderWindow recorder(state, platform.services());
    recorder.show();

    constexpr qint64 kProbeMs = 5;
    constexpr qint64 kStartMs = 2000;
    QElapsedTimer clock;
    qint64 startedAt = -1;
    qint64 lastProbe = 0;
    qint64 worstStart = 0;
    qint64 worstRun = 0;
    int ticks = 0;
    qint64 keptAt = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 waited = std::max<qint64>(0, now - lastProbe - kProbeMs);
        lastProbe = now;
        if (startedAt < 0)
            return;
        // Looked for at a tenth of the probes, after the wait is measured.
        if (earlier > 0 && keptAt < 0 && (now / kProbeMs) % 10 == 0 && earlierRunKept(home.path()))
            keptAt = clock.elapsed() - startedAt;
        if (now - startedAt < kStartMs)
            worstStart = std::max(worstStart, waited);
        else
            worstRun = std::max(worstRun, waited);
    });
    auto* captureTimer = recorder.findChild<QTimer*>(QStringLiteral("时钟1"));
    QObject::connect(captureTimer, &QTimer::timeout, [&] { ++ticks; });

    // A second for the window to show (and on Wayland for the portal's question at launch), then
    // the click that starts recording, as the button's handler runs it.
    QTimer::singleShot(1000, [&] {
        lastProbe = clock.elapsed();
        startedAt = lastProbe;
        recorder.toggleRecording();
    });
    QTimer::singleShot(1000 + qint64(seconds * 1000), [&] {
        recorder.toggleRecording();
        std::printf("%lld %lld %d %d %lld\n", static_cast<long long>(worstStart),
            static_cast<long long>(worstRun), ticks, state.shotNumber,
            static_cast<long long>(keptAt));
        QApplication::quit();
    });
    clock.start();
    probe.start(int(kProbeMs));
    return QApplication::exec();
}
