// How long an event in the recorder's window may wait while recording starts and runs: the real
// recorder on the real platform (X11, or the screen-cast portal on a Wayland session) with its
// event loop running, and a probe timer every 5 ms beside its 300 ms capture timer. A gap between
// two of the probe's ticks beyond its period is a time the event loop was kept from any event: a
// capture tick that encodes, or one that waits for something.
//
//   bench_gui_wait SECONDS    (HOME names the folder for the frames)
// prints "start_ms run_ms ticks frames": the longest wait in the first 2 s after the click that
// starts recording, the longest after those, the capture ticks run and the frames written.

#include "app/AppState.h"
#include "platform/NativePlatform.h"
#include "recorder/RecorderWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 20;
    AppState state;
    NativePlatform platform;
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
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const qint64 waited = std::max<qint64>(0, now - lastProbe - kProbeMs);
        lastProbe = now;
        if (startedAt < 0)
            return;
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
        std::printf("%lld %lld %d %d\n", static_cast<long long>(worstStart),
            static_cast<long long>(worstRun), ticks, state.shotNumber);
        QApplication::quit();
    });
    clock.start();
    probe.start(int(kProbeMs));
    return QApplication::exec();
}
