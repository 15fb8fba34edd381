// What listing the kept runs costs, as the player's 以前的录像… and lumetra --runs list them: RUNS
// kept runs of FRAMES frames each (hard links of one frame), in the frame folder of a temporary
// home of its own (BenchHome).
//
//   bench_runs [RUNS] [FRAMES]    (defaults 100 and 10,000)
// prints "first_ms list_ms list_cpu_ms": the first list, which counts every run and writes its
// summary (runs kept by this version have theirs), then the median of 5 lists from the summaries,
// wall and CPU time of the process.

#include "frames/FrameStore.h"
#include "index/KeptRunList.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalRunFolders.h"
#include "platform/files/PathMapping.h"

#include "BenchHome.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <unistd.h>

namespace {

double cpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    const int frames = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 10'000;
    const BenchHome home;
    if (!home.isValid())
        return 2;
    const QString kept = home.path() + QStringLiteral("/Ostrel/以前的录像");
    const qint64 firstMs = QDateTime::currentMSecsSinceEpoch() - qint64(runs) * 86'400'000;
    for (int run = 0; run < runs; ++run) {
        const qint64 startMs = firstMs + qint64(run) * 86'400'000;
        const QString folder = kept + QLatin1Char('/') + KeptRunList::nameFor(startMs);
        QDir().mkpath(folder);
        const QByteArray first = QFile::encodeName(folder + QStringLiteral("/截图1.jpg"));
        QFile file(QFile::decodeName(first));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(30000, 'j'));
        file.close();
        for (int n = 2; n <= frames; ++n)
            ::link(first.constData(),
                QFile::encodeName(folder + QStringLiteral("/截图%1.jpg").arg(n)).constData());
    }

    PathMapping paths(home.path());
    LocalFileSystem files(paths);
    LocalRunFolders folders(paths);
    KeptRunList keptRuns(files, folders);
    QElapsedTimer clock;
    clock.start();
    // As the recorder's start does: the summaries that are missing written once.
    keptRuns.writeMissingSummaries();
    std::size_t listed = keptRuns.list().size();
    const qint64 firstListMs = clock.elapsed();
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < 5; ++i) {
        const double cpuBefore = cpuMs();
        clock.restart();
        listed = std::min(listed, keptRuns.list().size());
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - cpuBefore);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf(
        "%lld %.2f %.2f %zu\n", static_cast<long long>(firstListMs), wall[2], cpu[2], listed);
    return listed == std::size_t(runs) ? 0 : 1;
}
