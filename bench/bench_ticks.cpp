// 3,000 capture ticks and 3,000 player ticks through the real handlers and the real platform,
// one after another without the timers' waits, with the resident memory read along the way.
//
// Environment: LUMETRA_BENCH_DIR, the home folder for the frames (a temporary one where it is not
// set: BenchHome); DISPLAY, the X server to capture.
//
// `bench_ticks busy-text [ROUNDS]`: the recorder's busy tick with text reading off and on, by
// turns (ROUNDS of TEXT_TICKS each, 3 and 100 by default), at the recorder's 300 ms: between two
// ticks the bench draws on DISPLAY's screen a 320 x 240 "video" of random blocks in a corner and a
// character being "typed" in a page of text-like marks, so that every tick captures a change. It
// prints the recorder thread's CPU per tick (median and mean) of each and on / off.
//
// `bench_ticks excluded [ROUNDS]`: the capture tick with five windows on the screen that are left
// out of recording beside the same five windows not left out. Two recorders record the same
// screen, tick by tick by turns at the recorder's 300 ms: one with [privacy] exclude-windows as
// it comes, the other with the same list less keepassxc, the windows' WM_CLASS; the X server draws
// and tells both the same. ROUNDS rounds (10 by default) of EXCLUDED_TICKS ticks of each (20) on a
// screen changed before every tick, then as many on a still one. It prints the CPU a tick of the
// process and of the X server (LUMETRA_BENCH_XSERVER_PID), and excluded / not excluded.

#include "app/AppState.h"
#include "platform/NativePlatform.h"
#include "platform/PlatformServices.h"
#include "platform/capture/ExcludedWindows.h"
#include "player/PlayerWindow.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReaderMain.h"
#include "text/TextReading.h"

#include "BenchHome.h"
#include "ScreenTouch.h"
#include "TestScreen.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QRect>
#include <QSettings>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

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

double threadCpuMs()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A page of text-like marks (character-sized blocks in lines) on a light screen.
void drawPage(ScreenTouch& screen)
{
    screen.draw(0, 0, 1920, 1080, true);
    QRandomGenerator random(7);
    for (int line = 0; line < 40; ++line)
        for (int column = 0; column < 120; ++column)
            if (random.bounded(5) != 0)
                screen.draw(40 + 9 * column, 40 + 18 * line, 6, 11, false);
    screen.touch();
}

struct TickCosts {
    std::vector<double> cpuMs;
    double handingMs = 0; // of it, in handing pictures to the text reading
    qint64 reportedPixels = 0; // what the grabs reported changed, in all
};

// The text reading as the platform makes it, its handing of pictures timed.
class TimedReading : public TextReading {
public:
    explicit TimedReading(TextReading& reading)
        : m_reading(reading)
    {
    }
    bool wantsPictures() const override { return m_reading.wantsPictures(); }
    void recordingStarted(const QString& runDirectory) override
    {
        m_reading.recordingStarted(runDirectory);
    }
    void recordingStopped() override { m_reading.recordingStopped(); }
    void pictureTaken(qint32 frame, qint64 capturedMs, const ScreenPixels& screen) override
    {
        const double before = threadCpuMs();
        m_reading.pictureTaken(frame, capturedMs, screen);
        spentMs += threadCpuMs() - before;
        qint64 area = 0;
        for (int i = 0; i < screen.changedPartCount; ++i)
            area += qint64(screen.changedParts[std::size_t(i)].width())
                * screen.changedParts[std::size_t(i)].height();
        if (screen.changedPartCount == 0)
            area = qint64(screen.changed.width()) * screen.changed.height();
        reportedPixels += area;
    }
    double spentMs = 0;
    qint64 reportedPixels = 0; // what the grabs reported changed, in all

private:
    TextReading& m_reading;
};

// One recording of ticks ticks at 300 ms with reading on or off, the screen busy all along.
TickCosts busyTicks(const QString& home, bool readText, int ticks, ScreenTouch& screen, int& typed)
{
    QSettings(QStringLiteral("lumetra"), QStringLiteral("lumetra"))
        .setValue(QStringLiteral("search/read-text"), readText ? "true" : "false");
    AppState state;
    NativePlatform platform(home);
    PlatformServices services = platform.services();
    TimedReading reading(services.reading);
    RecorderWindow recorder(state,
        { services.grabber, services.converter, services.files, services.finder, services.decoder,
            services.index, services.notifier, services.earlierRuns, services.runs, reading,
            services.search });
    recorder.toggleRecording();
    QRandomGenerator random(11);
    TickCosts costs;
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < ticks; ++tick) {
        // The video's next frame, and a character typed.
        for (int y = 0; y < 240; y += 16)
            for (int x = 0; x < 320; x += 16)
                screen.draw(1560 + x, 800 + y, 16, 16, random.bounded(2) == 0);
        screen.draw(40 + 9 * (typed % 120), 40 + 18 * (41 + (typed / 120) % 10), 6, 11, false);
        ++typed;
        screen.touch();
        next += std::chrono::milliseconds(300);
        std::this_thread::sleep_until(next);
        const double before = threadCpuMs();
        recorder.captureFrame();
        costs.cpuMs.push_back(threadCpuMs() - before);
    }
    recorder.toggleRecording();
    costs.handingMs = reading.spentMs;
    costs.reportedPixels = reading.reportedPixels;
    return costs;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return values.empty() ? 0.0 : sum / double(values.size());
}

int busyText(const QString& home, int rounds)
{
    // The setting is the bench home's: HOME, not another configuration folder.
    qunsetenv("XDG_CONFIG_HOME");
    ScreenTouch screen;
    if (!screen.ready()) {
        std::fprintf(stderr, "bench_ticks: no X server\n");
        return 2;
    }
    const int ticks = qEnvironmentVariableIntValue("TEXT_TICKS") > 0
        ? qEnvironmentVariableIntValue("TEXT_TICKS")
        : 100;
    drawPage(screen);
    int typed = 0;
    std::vector<double> off;
    std::vector<double> on;
    for (int round = 1; round <= rounds; ++round) {
        for (const bool readText : { false, true }) {
            const TickCosts costs = busyTicks(home, readText, ticks, screen, typed);
            std::printf("round %d, text reading %-3s: recorder thread CPU a busy tick: median "
                        "%.3f ms, mean %.3f ms, of which handing the picture to the text reading "
                        "%.3f ms; %.0f pixels a tick reported changed\n",
                round, readText ? "on" : "off", median(costs.cpuMs), mean(costs.cpuMs),
                costs.handingMs / double(costs.cpuMs.size()),
                double(costs.reportedPixels) / double(costs.cpuMs.size()));
            std::fflush(stdout);
            auto& all = readText ? on : off;
            all.insert(all.end(), costs.cpuMs.begin(), costs.cpuMs.end());
        }
    }
    std::printf("busy tick, %zu ticks each: off median %.3f ms mean %.3f ms; on median %.3f ms "
                "mean %.3f ms; on / off: median %.3f, mean %.3f\n",
        off.size(), median(off), mean(off), median(on), mean(on), median(on) / median(off),
        mean(on) / mean(off));
    return 0;
}

// The CPU time a process has run, from the scheduler's count in nanoseconds; 0 without one.
double processCpuMs(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!schedstat.open(QIODevice::ReadOnly))
        return 0;
    return schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
}

// The CPU of the ticks of one recorder: the process's, and the X server's over the same ticks.
struct ArmCosts {
    std::vector<double> changing;
    std::vector<double> changingServer;
    std::vector<double> still;
    std::vector<double> stillServer;
};

// Five windows where a working screen has them: two overlapping, two more overlapping, one half
// off the screen; none over the pixel that ScreenTouch changes.
constexpr std::array<QRect, 5> kExcludedPlaces { QRect(700, 100, 600, 400),
    QRect(1000, 300, 500, 500), QRect(100, 500, 400, 350), QRect(350, 650, 700, 300),
    QRect(1620, 780, 600, 400) };

// A recorder with the real platform, in a home of its own, leaving out the windows that list
// names ([privacy] exclude-windows as it is when the platform is made).
struct ListedRecorder {
    ListedRecorder(const QString& home, const QString& list)
    {
        QDir().mkpath(home);
        QSettings(QStringLiteral("lumetra"), QStringLiteral("lumetra"))
            .setValue(QStringLiteral("privacy/exclude-windows"), list);
        platform = std::make_unique<NativePlatform>(home);
        recorder = std::make_unique<RecorderWindow>(state, platform->services());
        recorder->toggleRecording();
    }
    ~ListedRecorder() { recorder->toggleRecording(); }
    AppState state;
    std::unique_ptr<NativePlatform> platform;
    std::unique_ptr<RecorderWindow> recorder;
};

int excludedWindows(const QString& home, int rounds)
{
    // The settings are the bench home's: HOME, not another configuration folder. The text is not
    // read: it is not the tick's.
    qunsetenv("XDG_CONFIG_HOME");
    QSettings(QStringLiteral("lumetra"), QStringLiteral("lumetra"))
        .setValue(QStringLiteral("search/read-text"), "false");
    ScreenTouch screen;
    TestScreen windows(qEnvironmentVariable("DISPLAY"));
    if (!screen.ready() || !windows.connected()) {
        std::fprintf(stderr, "bench_ticks: no X server\n");
        return 2;
    }
    const int pairs = qEnvironmentVariableIntValue("EXCLUDED_TICKS") > 0
        ? qEnvironmentVariableIntValue("EXCLUDED_TICKS")
        : 20;
    const qint64 server = qEnvironmentVariable("LUMETRA_BENCH_XSERVER_PID").toLongLong();
    for (std::size_t i = 0; i < kExcludedPlaces.size(); ++i)
        windows.nameWindow(windows.showWindow(kExcludedPlaces[i], qRgb(40 * int(i), 200, 120)),
            QStringLiteral("keepassxc"), QStringLiteral("Passwords"));
    // Both recorders follow the same windows with the same lists but for one name: the X server
    // draws and tells both the same, and only one paints the windows over.
    const QString defaults = QString::fromUtf8(ExcludedWindows::kDefaultList);
    QStringList others = defaults.split(QLatin1Char(','));
    others.removeIf([](const QString& entry) { return entry.trimmed() == u"keepassxc"; });
    ListedRecorder excluding(home + QStringLiteral("/excluded"), defaults);
    ListedRecorder notExcluding(home + QStringLiteral("/not-excluded"), others.join(u','));

    ArmCosts excluded;
    ArmCosts none;
    std::vector<double> changingRatios;
    std::vector<double> stillRatios;
    auto next = std::chrono::steady_clock::now();
    const auto tick = [&](ListedRecorder& one, bool changing, ArmCosts& costs) {
        if (changing)
            screen.touch();
        next += std::chrono::milliseconds(300);
        std::this_thread::sleep_until(next);
        const double before = cpuMs();
        const double serverBefore = processCpuMs(server);
        one.recorder->captureFrame();
        (changing ? costs.changing : costs.still).push_back(cpuMs() - before);
        (changing ? costs.changingServer : costs.stillServer)
            .push_back(processCpuMs(server) - serverBefore);
        // Two frame names by turns, so that the folder does not grow with the ticks.
        one.state.shotNumber %= 2;
    };
    for (int round = 1; round <= rounds; ++round) {
        ArmCosts roundExcluded;
        ArmCosts roundNone;
        for (const bool changing : { true, false }) {
            // The last change drawn comes in now, untimed, for the one that ticked before it.
            if (!changing) {
                excluding.recorder->captureFrame();
                notExcluding.recorder->captureFrame();
            }
            // The first of each pair changes from pair to pair, so that neither always meets
            // the caches the other left.
            for (int pair = 0; pair < pairs; ++pair) {
                const bool excludedFirst = pair % 2 == 0;
                tick(excludedFirst ? excluding : notExcluding, changing,
                    excludedFirst ? roundExcluded : roundNone);
                tick(excludedFirst ? notExcluding : excluding, changing,
                    excludedFirst ? roundNone : roundExcluded);
            }
        }
        changingRatios.push_back(median(roundExcluded.changing) / median(roundNone.changing));
        stillRatios.push_back(median(roundExcluded.still) / median(roundNone.still));
        std::printf("round %d: CPU a tick (median), changing screen: %.3f ms excluded, %.3f ms "
                    "not: %.3f; still screen: %.3f ms excluded, %.3f ms not: %.3f\n",
            round, median(roundExcluded.changing), median(roundNone.changing),
            changingRatios.back(), median(roundExcluded.still), median(roundNone.still),
            stillRatios.back());
        std::fflush(stdout);
        for (const auto& [all, now] :
            { std::pair { &excluded, &roundExcluded }, std::pair { &none, &roundNone } })
            for (const auto& [to, from] : { std::pair { &all->changing, &now->changing },
                     std::pair { &all->changingServer, &now->changingServer },
                     std::pair { &all->still, &now->still },
                     std::pair { &all->stillServer, &now->stillServer } })
                to->insert(to->end(), from->begin(), from->end());
    }
    // Recorder and X server together, as the tick costs the machine.
    const auto both = [](const std::vector<double>& own, const std::vector<double>& server) {
        return mean(own) + mean(server);
    };
    std::printf(
        "five excluded windows beside none, %d rounds of %d ticks each by turns:\n", rounds, pairs);
    for (const bool changing : { true, false }) {
        const auto& ours = changing ? excluded.changing : excluded.still;
        const auto& oursServer = changing ? excluded.changingServer : excluded.stillServer;
        const auto& theirs = changing ? none.changing : none.still;
        const auto& theirsServer = changing ? none.changingServer : none.stillServer;
        std::printf("%s screen: median of the rounds' excluded / not %.3f (goal: at most 1.05); "
                    "all ticks, median %.3f ms against %.3f ms: %.3f; with the X server, means "
                    "%.3f ms against %.3f ms: %.3f\n",
            changing ? "changing" : "still", median(changing ? changingRatios : stillRatios),
            median(ours), median(theirs), median(ours) / median(theirs), both(ours, oursServer),
            both(theirs, theirsServer), both(ours, oursServer) / both(theirs, theirsServer));
    }
    return 0;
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
    if (argc >= 2 && std::strcmp(argv[1], "busy-text") == 0)
        return busyText(home.path(), argc >= 3 ? std::atoi(argv[2]) : 3);
    if (argc >= 2 && std::strcmp(argv[1], "excluded") == 0)
        return excludedWindows(home.path(), argc >= 3 ? std::atoi(argv[2]) : 10);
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
