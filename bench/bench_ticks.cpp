// 3,000 capture ticks and 3,000 player ticks through the real handlers and the real platform,
// one after another without the timers' waits, with the resident memory read along the way.
//
// Environment: LUMETRA_BENCH_DIR, the home folder for the frames (a temporary one where it is not
// set: BenchHome); DISPLAY, the X server to capture.

#include "app/AppState.h"
#include "platform/NativePlatform.h"
#include "player/PlayerWindow.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReaderMain.h"

#include "BenchHome.h"

#include <QApplication>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

constexpr int kTicks = 3000;
constexpr int kSettledTick = 300;

// A field of /proc/self/status, in KiB.
long statusKib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1)
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
    return -1;
}

double cpuMs()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <typename Tick> void run(const char* what, Tick tick)
{
    long settled = 0;
    const double start = cpuMs();
    for (int n = 1; n <= kTicks; ++n) {
        tick();
        if (n == kSettledTick)
            settled = statusKib("VmRSS:");
    }
    const double spent = cpuMs() - start;
    const long last = statusKib("VmRSS:");
    std::printf("%-14s %5d ticks  %6.2f ms CPU a tick  RSS at tick %d: %ld KiB, at tick %d: %ld "
                "KiB, growth %+ld KiB\n",
        what, kTicks, spent / kTicks, kSettledTick, settled, kTicks, last, last - settled);
}

} // namespace

int main(int argc, char** argv)
{
    // The recorder's text reading starts this program again as its reader, as it starts lumetra:
    // it must be one, or it would be another recorder that starts another, and so on.
    if (argc == 2 && std::strcmp(argv[1], kReadTextOption) == 0)
        return runTextReader(STDIN_FILENO, STDOUT_FILENO);
    const BenchHome home(qEnvironmentVariable("LUMETRA_BENCH_DIR"));
    if (!home.isValid())
        return 2;
    QApplication application(argc, argv);
    AppState state;
    NativePlatform platform(home.path());
    {
        RecorderWindow recorder(state, platform.services());
        run("capture tick", [&] { recorder.captureFrame(); });
    }
    {
        PlayerWindow player(state, platform.services());
        QImage window(player.size(), QImage::Format_RGB32);
        run("player tick", [&] {
            player.playbackTick();
            player.render(&window);
        });
    }
    std::printf("peak RSS %ld KiB (platform %s)\n", statusKib("VmHWM:"),
        qPrintable(QGuiApplication::platformName()));
    return 0;
}
