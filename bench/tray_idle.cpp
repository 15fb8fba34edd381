// What the tray icon costs the program: its wake-ups (context switches, summed over its threads)
// and its CPU time while it sits idle, and while it records a still screen, with a tray host of
// the benchmark's own beside the same without one, one after the other on one Xvfb. Goal: no
// wake-up while nothing changes.
//
//   bench_tray_idle [seconds]      (default 20 a measurement)
#include "FakePortal.h" // PrivateSessionBus
#include "FakeStatusNotifierWatcher.h"
#include "RecorderProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

struct Usage {
    qint64 switches = 0;
    double cpuMs = 0;
};

// Context switches of every thread of the process, and its user and system time.
Usage usageOf(qint64 pid)
{
    Usage usage;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    for (const QString& task :
        QDir(proc + QStringLiteral("/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(proc + QStringLiteral("/task/") + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:")
                || line.startsWith("nonvoluntary_ctxt_switches:"))
                usage.switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    QFile stat(proc + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime: fields 14 and 15 of stat, 12 and 13 after the name.
        if (fields.size() > 12)
            usage.cpuMs = double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0
                / double(sysconf(_SC_CLK_TCK));
    }
    return usage;
}

Usage measure(qint64 pid, int seconds)
{
    const Usage before = usageOf(pid);
    QTest::qWait(seconds * 1000);
    const Usage after = usageOf(pid);
    return { after.switches - before.switches, after.cpuMs - before.cpuMs };
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    if (qEnvironmentVariable("LUMETRA_BINARY").isEmpty())
        qputenv("LUMETRA_BINARY",
            QFile::encodeName(
                QCoreApplication::applicationDirPath() + QStringLiteral("/../lumetra")));
    XvfbServer server;
    if (!server.start(QSize(1920, 1080))) {
        std::fprintf(stderr, "no Xvfb\n");
        return 1;
    }
    TestScreen screen(server.display());
    screen.showColor(qRgb(30, 80, 140));
    std::printf(
        "%-10s %-10s %12s %12s   (%d s each)\n", "tray", "program", "wake-ups", "CPU ms", seconds);
    for (const bool tray : { true, false }) {
        PrivateSessionBus bus;
        if (!bus.start()) {
            std::fprintf(stderr, "no dbus-daemon\n");
            return 1;
        }
        std::unique_ptr<FakeStatusNotifierWatcher> watcher;
        if (tray)
            watcher = std::make_unique<FakeStatusNotifierWatcher>(bus.address());
        QTemporaryDir home;
        RecorderProcess recorder(server, home.path(), bus.address());
        if (!recorder.waitForWindow()) {
            std::fprintf(stderr, "no recorder window\n");
            return 1;
        }
        QElapsedTimer clock;
        clock.start();
        while (
            tray && watcher->registeredStatusNotifierItems().isEmpty() && clock.elapsed() < 10000)
            QTest::qWait(50);
        if (tray && watcher->registeredStatusNotifierItems().isEmpty()) {
            std::fprintf(stderr, "the tray item did not register\n");
            return 1;
        }
        // What start-up left to do settles first.
        QTest::qWait(3000);
        const qint64 pid = recorder.process().processId();
        const Usage idle = measure(pid, seconds);
        std::printf("%-10s %-10s %12lld %12.0f\n", tray ? "host" : "none", "idle",
            static_cast<long long>(idle.switches), idle.cpuMs);
        recorder.clickRecord();
        QTest::qWait(2000);
        const Usage recording = measure(pid, seconds);
        std::printf("%-10s %-10s %12lld %12.0f\n", tray ? "host" : "none", "recording",
            static_cast<long long>(recording.switches), recording.cpuMs);
        std::fflush(stdout);
    }
    return 0;
}
