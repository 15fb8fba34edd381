// The stages of the capture tick and of the player tick, each beside the floor of its kind (what
// any implementation must at least do: a copy of the pixels, the bare system call, TurboJPEG
// alone), measured in CPU time of the whole process with Google Benchmark.
//
// Environment: LUMETRA_BENCH_PICTURE, the 1920 x 1080 picture the screen shows (PNG);
// LUMETRA_BENCH_DIR, a home folder for the files (a temporary one where it is not set: BenchHome);
// DISPLAY, the X server that shows the picture (the grab
// stages are left out without one).

#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/FrameIndex.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/TextSearch.h"
#include "platform/capture/NullScreenGrabber.h"
#include "platform/capture/x11/X11ScreenGrabber.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/AreaScaler.h"
#include "platform/image/BmpImage.h"
#include "platform/image/ScaledBitmap.h"
#include "platform/image/TurboJpegConverter.h"
#include "platform/image/TurboJpegDecoder.h"
#include "player/PlayerWindow.h"
#include "recorder/RecorderWindow.h"
#include "text/TextReading.h"

#include "BenchHome.h"
#include "ImageFixtures.h"
#include "RawShmGrab.h"
#include "RecordingNotifier.h"
#include "ScalerPeers.h"
#include "ScreenTouch.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <turbojpeg.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kFrameWidth = FrameStore::kFrameSize.width();
constexpr int kFrameHeight = FrameStore::kFrameSize.height();
const QSize kPlayerBox(740, 567);

// Everything the stages share, made once.
struct Fixture {
    QImage screen; // the picture the screen shows, 32-bit
    QImage exact; // its exact area average at the frame size, for PSNR
    QString dir;
    std::unique_ptr<PathMapping> paths;
    std::unique_ptr<LocalFileSystem> files;
    std::unique_ptr<LocalFileFinder> finder;
    std::unique_ptr<TurboJpegConverter> converter;
    std::unique_ptr<TurboJpegDecoder> decoder;
    std::unique_ptr<ScreenGrabber> grabber;
    std::unique_ptr<SqliteFrameIndex> index;
    RecordingNotifier notifier;
    NoEarlierRuns noEarlierRuns;
    NoKeptRuns noKeptRuns;
    NoTextReading noReading;
    NoTextSearch noSearch;
    QByteArray bitmap; // the scratch BMP of the screen
    QByteArray frameJpeg; // one frame as the recorder writes it
    bool x11 = false;
};

Fixture* fixture = nullptr;

QString local(const char* name)
{
    return fixture->dir + QStringLiteral("/Ostrel/") + QString::fromUtf8(name);
}

// --- capture tick -------------------------------------------------------------------------

// A screen that changes at every tick (one pixel, drawn by another connection): the capture has
// to take it whole. The touch's round trip to the X server is counted in.
void grabAndScale(benchmark::State& state)
{
    ScreenTouch screen;
    for (auto _ : state) {
        screen.touch();
        benchmark::DoNotOptimize(fixture->grabber->grabScreen(kFrameWidth, kFrameHeight));
    }
}

// The least a capture does: the X server puts the screen into shared memory, and every pixel is
// read once (here, copied).
void floorGrab(benchmark::State& state)
{
    RawShmGrab grab;
    if (!grab.ready()) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    std::vector<std::uint8_t> copy(grab.bytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), grab.grab(), copy.size());
        benchmark::ClobberMemory();
    }
}

// The check that a still screen gets every X11ScreenGrabber::kVerifyEvery, at every grab here: a
// band of the rows read through the shared memory and compared with the last capture. A new
// picture counted means the screen was not still.
void stillCheck(benchmark::State& state)
{
    X11ScreenGrabber grabber(nullptr, std::chrono::milliseconds(0));
    grabber.grabScreen(kFrameWidth, kFrameHeight);
    int newPictures = 0;
    for (auto _ : state)
        newPictures += grabber.grabScreen(kFrameWidth, kFrameHeight).kind
            == ScreenCapture::Kind::NewPicture;
    state.counters["new pictures"] = newPictures;
}

void floorCopyScreen(benchmark::State& state)
{
    std::vector<std::uint8_t> copy(std::size_t(fixture->screen.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(copy.data(), fixture->screen.constBits(), copy.size());
        benchmark::ClobberMemory();
    }
}

template <typename Scale> void scaleWith(benchmark::State& state, Scale scale)
{
    QImage frame(kFrameWidth, kFrameHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        scale(frame);
        benchmark::ClobberMemory();
    }
    state.counters["PSNR_dB"] = psnr(frame, fixture->exact);
}

void scaleWithKernels(benchmark::State& state, AreaScalerKernels kernels)
{
    AreaScaler scaler(kernels);
    state.SetLabel(scaler.kernelName());
    scaleWith(state, [&](QImage& frame) {
        scaler.scale(fixture->screen.constBits(), fixture->screen.width(), fixture->screen.height(),
            fixture->screen.bytesPerLine(), frame.bits(), kFrameWidth, kFrameHeight,
            frame.bytesPerLine());
    });
}

void scaleOurs(benchmark::State& state) { scaleWithKernels(state, fastestAreaScalerKernels()); }

// What every ARM machine and every x86 without AVX2 runs, here forced.
void scalePortable(benchmark::State& state)
{
    scaleWithKernels(state, portableAreaScalerKernels());
}

void scaleQtSmooth(benchmark::State& state)
{
    scaleWith(state, [](QImage& frame) {
        frame = fixture->screen.scaled(
            kFrameWidth, kFrameHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    });
}

void scalePeer(benchmark::State& state, ScalerPeer peer)
{
    scaleWith(state, [&](QImage& frame) { peer.scale(fixture->screen, frame); });
}

// Bytes of another capture at each write (two arrays by turns): bytes written last are not
// written again.
void writeBitmap(benchmark::State& state)
{
    const QByteArray copy(fixture->bitmap.constData(), fixture->bitmap.size());
    bool other = false;
    for (auto _ : state) {
        fixture->files->writeFile(
            FrameStore::bitmapPathWritten, (other = !other) ? copy : fixture->bitmap);
    }
}

void floorPwrite(benchmark::State& state)
{
    const FileDescriptor file(::open(
        QFile::encodeName(local("floor.bin")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    for (auto _ : state)
        benchmark::DoNotOptimize(::pwrite(
            file.get(), fixture->bitmap.constData(), std::size_t(fixture->bitmap.size()), 0));
}

void readBitmap(benchmark::State& state)
{
    fixture->files->writeFile(FrameStore::bitmapPathWritten, fixture->bitmap);
    QByteArray bytes;
    for (auto _ : state)
        fixture->files->readFileInto(FrameStore::bitmapPathRead, bytes);
}

void floorPread(benchmark::State& state)
{
    fixture->files->writeFile(FrameStore::bitmapPathWritten, fixture->bitmap);
    const FileDescriptor file(
        ::open(QFile::encodeName(local("截图.bmp")).constData(), O_RDONLY | O_CLOEXEC));
    std::vector<char> bytes(std::size_t(fixture->bitmap.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(::pread(file.get(), bytes.data(), bytes.size(), 0));
}

// Two bitmap files by turns, so that every conversion encodes: the same bitmap again would make
// the frame a link of the last one.
void convertFrame(benchmark::State& state)
{
    const QString other = QStringLiteral("D:\\Ostrel\\截图2.bmp");
    fixture->files->writeFile(FrameStore::bitmapPathWritten, fixture->bitmap);
    fixture->files->writeFile(other, fixture->bitmap);
    bool second = false;
    for (auto _ : state)
        fixture->converter->convertImage((second = !second) ? other : FrameStore::bitmapPathRead,
            FrameStore::framePath(1), false, 75, true, 0);
}

// TurboJPEG alone, with the frames' settings: a frame's bottom-up 32-bit rows in, 4:2:0 at quality
// 75 out, into a buffer allocated once.
class FloorEncoder {
public:
    FloorEncoder()
        : m_encoder(tjInitCompress())
        , m_capacity(tjBufSize(kFrameWidth, kFrameHeight, TJSAMP_420))
        , m_jpeg(tjAlloc(int(m_capacity)))
    {
    }
    ~FloorEncoder()
    {
        tjFree(m_jpeg);
        tjDestroy(m_encoder);
    }
    FloorEncoder(const FloorEncoder&) = delete;
    FloorEncoder& operator=(const FloorEncoder&) = delete;

    // The size of the JPEG, which jpeg() then holds.
    unsigned long compress(const std::uint8_t* bottomRow)
    {
        unsigned long size = m_capacity;
        tjCompress2(m_encoder, bottomRow, kFrameWidth, kFrameWidth * 4, kFrameHeight, TJPF_BGRX,
            &m_jpeg, &size, TJSAMP_420, 75, TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP);
        return size;
    }
    const unsigned char* jpeg() const { return m_jpeg; }

private:
    tjhandle m_encoder;
    unsigned long m_capacity;
    unsigned char* m_jpeg;
};

void floorCompress(benchmark::State& state)
{
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(fixture->bitmap.constData())
        + BmpImage::kHeaderBytes;
    FloorEncoder encoder;
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.compress(pixels));
}

// A frame written durably: the JPEG's bytes written and flushed to the disk.
void floorWriteFrame(benchmark::State& state)
{
    const FileDescriptor file(::open(QFile::encodeName(local("floor.jpg")).constData(),
        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    for (auto _ : state) {
        ::pwrite(
            file.get(), fixture->frameJpeg.constData(), std::size_t(fixture->frameJpeg.size()), 0);
        ::fdatasync(file.get());
    }
}

// Every floor above in the order of a tick, so that they meet the same cold caches as the tick
// does: grab and copy the screen, write and read back a bitmap's worth of it, encode, write the
// frame durably.
void floorTick(benchmark::State& state)
{
    RawShmGrab grab;
    if (!grab.ready()) {
        state.SkipWithError("no MIT-SHM");
        return;
    }
    std::vector<std::uint8_t> screen(grab.bytes());
    const std::size_t bitmapBytes = std::size_t(fixture->bitmap.size());
    std::vector<std::uint8_t> bitmap(bitmapBytes);
    const FileDescriptor scratch(::open(
        QFile::encodeName(local("floor.bmp")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    const FileDescriptor frame(::open(QFile::encodeName(local("floor.jpg")).constData(),
        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    FloorEncoder encoder;
    for (auto _ : state) {
        std::memcpy(screen.data(), grab.grab(), screen.size());
        ::pwrite(scratch.get(), screen.data(), bitmapBytes, 0);
        ::pread(scratch.get(), bitmap.data(), bitmapBytes, 0);
        const unsigned long size = encoder.compress(bitmap.data() + BmpImage::kHeaderBytes);
        ::pwrite(frame.get(), encoder.jpeg(), size, 0);
        ::fdatasync(frame.get());
    }
}

// The recorder's tick through the real handler and platform, on a screen that changes at every
// tick (touched) or not at all (still).
void captureTick(benchmark::State& state, bool still)
{
    AppState appState;
    RecorderWindow recorder(appState,
        PlatformServices { *fixture->grabber, *fixture->converter, *fixture->files,
            *fixture->finder, *fixture->decoder, *fixture->index, fixture->notifier,
            fixture->noEarlierRuns, fixture->noKeptRuns, fixture->noReading, fixture->noSearch });
    // Recording, as a click starts it (the folder and the index held open); the timer's ticks
    // never come, as no event loop runs.
    recorder.toggleRecording();
    ScreenTouch screen;
    screen.touch();
    recorder.captureFrame();
    for (auto _ : state) {
        if (!still)
            screen.touch();
        recorder.captureFrame();
        // Two frame names by turns, so that the folder does not grow with the iterations.
        appState.shotNumber %= 2;
    }
}

// A tick's row in the recording's index, as the recorder writes it (committed every
// SqliteFrameIndex::kCommitEvery, as ticks come).
void indexRecordFrame(benchmark::State& state)
{
    const OpenIndex open(*fixture->index);
    const FrameRecord record { 1'700'000'000'000, FrameKind::SamePicture, 1, 2, 3 };
    qint32 number = 0;
    for (auto _ : state) {
        number = number % 100'000 + 1;
        fixture->index->recordFrame(number, record);
    }
}

// --- player tick --------------------------------------------------------------------------

void readFrame(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->files->readFile(FrameStore::framePath(1)));
}

void floorPreadFrame(benchmark::State& state)
{
    const FileDescriptor file(
        ::open(QFile::encodeName(local("截图1.jpg")).constData(), O_RDONLY | O_CLOEXEC));
    std::vector<char> bytes(std::size_t(fixture->frameJpeg.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(::pread(file.get(), bytes.data(), bytes.size(), 0));
}

void decodeToFit(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture->decoder->decodeToFit(fixture->frameJpeg, kPlayerBox));
}

void floorDecompress(benchmark::State& state)
{
    // TurboJPEG alone, at the full size that the player's window needs.
    tjhandle decoder = tjInitDecompress();
    const int width = kFrameWidth;
    const int height = kFrameHeight;
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    for (auto _ : state)
        tjDecompress2(decoder,
            reinterpret_cast<const unsigned char*>(fixture->frameJpeg.constData()),
            static_cast<unsigned long>(fixture->frameJpeg.size()), pixels.data(), width, width * 4,
            height, TJPF_BGRX, 0);
    tjDestroy(decoder);
}

void paintFrame(benchmark::State& state)
{
    const QImage picture = fixture->decoder->decodeToFit(fixture->frameJpeg, kPlayerBox);
    QImage window(kPlayerBox, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&window);
        painter.drawImage(QPoint(1, 0), picture);
    }
}

void floorCopyPicture(benchmark::State& state)
{
    const QImage picture = fixture->decoder->decodeToFit(fixture->frameJpeg, kPlayerBox);
    std::vector<std::uint8_t> copy(std::size_t(picture.sizeInBytes()));
    for (auto _ : state) {
        std::memcpy(copy.data(), picture.constBits(), copy.size());
        benchmark::ClobberMemory();
    }
}

void playerTick(benchmark::State& state)
{
    AppState appState;
    NullScreenGrabber noGrabber;
    PlayerWindow player(appState,
        PlatformServices { noGrabber, *fixture->converter, *fixture->files, *fixture->finder,
            *fixture->decoder, *fixture->index, fixture->notifier, fixture->noEarlierRuns,
            fixture->noKeptRuns, fixture->noReading, fixture->noSearch });
    player.resize(kPlayerBox);
    QImage window(kPlayerBox, QImage::Format_RGB32);
    for (auto _ : state) {
        appState.currentFrame = 1;
        appState.frameLimit = 2;
        player.playbackTick();
        // What the window system asks of the window after the tick: paint it.
        player.render(&window);
        if (appState.playing == 0)
            player.togglePlayback();
    }
}

// --- probe --------------------------------------------------------------------------------

void probe100000(benchmark::State& state)
{
    const QString home = fixture->dir + QStringLiteral("/probe");
    QDir().mkpath(home + QStringLiteral("/Ostrel"));
    for (int n = 1; n <= 100000; ++n) {
        const QByteArray name
            = QFile::encodeName(home + QStringLiteral("/Ostrel/截图%1.jpg").arg(n));
        ::close(::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    }
    const PathMapping paths(home);
    LocalFileFinder finder(paths);
    for (auto _ : state)
        benchmark::DoNotOptimize(FrameStore::probeFrameLimit(finder));
    state.counters["frameLimit"] = FrameStore::probeFrameLimit(finder);
}

// Shows the median of each benchmark's repetitions and keeps it for the ratios printed after the
// table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter()
        : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular)
    {
    }
    void ReportRuns(const std::vector<Run>& reports) override
    {
        std::vector<Run> shown;
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            shown.push_back(run);
            if (run.run_type == Run::RT_Aggregate)
                cpuMs[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, double> cpuMs;
};

void printRatios(const std::map<std::string, double>& ms)
{
    auto get = [&](const char* name) {
        const auto it = ms.find(name);
        return it == ms.end() ? std::nan("") : it->second;
    };
    struct Pair {
        const char* stage;
        const char* ours;
        std::vector<const char*> floor;
    };
    const std::vector<Pair> pairs {
        { "grab + scale", "grabAndScale", { "floorGrab" } },
        { "scale", "scaleOurs", { "floorCopyScreen" } },
        { "write scratch BMP", "writeBitmap", { "floorPwrite" } },
        { "read scratch BMP", "readBitmap", { "floorPread" } },
        { "convert (read, encode, write)", "convertFrame",
            { "floorPread", "floorCompress", "floorWriteFrame" } },
        { "capture tick (floors apart)", "captureTick",
            { "floorGrab", "floorPwrite", "floorPread", "floorCompress", "floorWriteFrame" } },
        { "capture tick (floors in a tick)", "captureTick", { "floorTick" } },
        { "read frame", "readFrame", { "floorPreadFrame" } },
        { "decode + fit", "decodeToFit", { "floorDecompress" } },
        { "paint", "paintFrame", { "floorCopyPicture" } },
        { "player tick", "playerTick",
            { "floorPreadFrame", "floorDecompress", "floorCopyPicture" } },
    };
    std::printf("\n%-32s %10s %10s %8s\n", "stage (median CPU ms)", "ours", "floor", "ratio");
    for (const Pair& pair : pairs) {
        double floor = 0;
        for (const char* name : pair.floor)
            floor += get(name);
        const double ours = get(pair.ours);
        if (!std::isnan(ours))
            std::printf("%-32s %10.3f %10.3f %8.2f\n", pair.stage, ours, floor, ours / floor);
    }
    // What the index adds to a tick, against the goal of 0.1 ms and beside a still tick.
    const double row = get("indexRecordFrame");
    std::printf("\nindex row per tick: %.4f ms CPU (goal 0.1 ms); %.2f of a still tick (%.3f ms)\n",
        row, row / get("captureTickStill"), get("captureTickStill"));
    // The scaler's two kernel sets beside the smooth scaling that any Qt program has at hand.
    const double qt = get("scaleQtSmooth");
    std::printf("\n%-32s %10s %10s %8s\n", "scale (median CPU ms)", "ours", "Qt smooth", "ratio");
    for (const auto& [label, name] : { std::pair { "fastest kernels", "scaleOurs" },
             std::pair { "portable kernels", "scalePortable" } }) {
        const double ours = get(name);
        if (!std::isnan(ours) && !std::isnan(qt))
            std::printf("%-32s %10.3f %10.3f %8.2f\n", label, ours, qt, ours / qt);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen widgets for the player tick; the grab has its own connection to DISPLAY.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);

    const BenchHome home(qEnvironmentVariable("LUMETRA_BENCH_DIR"));
    if (!home.isValid())
        return 2;
    Fixture shared;
    fixture = &shared;
    shared.dir = home.path();
    shared.screen = QImage(qEnvironmentVariable("LUMETRA_BENCH_PICTURE"))
                        .convertToFormat(QImage::Format_RGB32);
    if (shared.screen.isNull()) {
        std::fprintf(stderr, "LUMETRA_BENCH_PICTURE names no picture\n");
        return 2;
    }
    QDir().mkpath(shared.dir + QStringLiteral("/Ostrel"));
    shared.paths = std::make_unique<PathMapping>(shared.dir);
    shared.files = std::make_unique<LocalFileSystem>(*shared.paths);
    shared.finder = std::make_unique<LocalFileFinder>(*shared.paths);
    shared.converter = std::make_unique<TurboJpegConverter>(*shared.files);
    shared.decoder = std::make_unique<TurboJpegDecoder>();
    shared.index = std::make_unique<SqliteFrameIndex>(*shared.files);
    auto x11 = std::make_unique<X11ScreenGrabber>();
    shared.x11 = x11->connected();
    if (shared.x11)
        shared.grabber = std::move(x11);
    else
        shared.grabber = std::make_unique<NullScreenGrabber>();

    // The exact area average, the bitmap the capture writes, and the frame the converter makes.
    shared.exact = referenceAreaAverage(shared.screen, QSize(kFrameWidth, kFrameHeight));
    AreaScaler scaler;
    scaleIntoBitmap(scaler, shared.screen.constBits(), shared.screen.width(),
        shared.screen.height(), shared.screen.bytesPerLine(), kFrameWidth, kFrameHeight,
        shared.bitmap);
    shared.files->writeFile(FrameStore::bitmapPathWritten, shared.bitmap);
    shared.converter->convertImage(
        FrameStore::bitmapPathRead, FrameStore::framePath(1), false, 75, true, 0);
    shared.frameJpeg = shared.files->readFile(FrameStore::framePath(1));

    auto add = [](const char* name, auto function) {
        return benchmark::RegisterBenchmark(name, function)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    };
    if (shared.x11) {
        add("grabAndScale", grabAndScale);
        add("floorGrab", floorGrab);
        add("stillCheck", stillCheck);
    }
    add("floorCopyScreen", floorCopyScreen);
    add("scaleOurs", scaleOurs);
    add("scalePortable", scalePortable);
    add("scaleQtSmooth", scaleQtSmooth);
    for (const ScalerPeer& peer : scalerPeers())
        add(peer.name, [peer](benchmark::State& state) { scalePeer(state, peer); });
    add("writeBitmap", writeBitmap);
    add("floorPwrite", floorPwrite);
    add("readBitmap", readBitmap);
    add("floorPread", floorPread);
    add("convertFrame", convertFrame);
    add("floorCompress", floorCompress);
    add("floorWriteFrame", floorWriteFrame);
    if (shared.x11) {
        add("captureTick", [](benchmark::State& state) { captureTick(state, false); });
        add("captureTickStill", [](benchmark::State& state) { captureTick(state, true); });
        add("floorTick", floorTick);
    }
    add("indexRecordFrame", indexRecordFrame);
    add("readFrame", readFrame);
    add("floorPreadFrame", floorPreadFrame);
    add("decodeToFit", decodeToFit);
    add("floorDecompress", floorDecompress);
    add("paintFrame", paintFrame);
    add("floorCopyPicture", floorCopyPicture);
    add("playerTick", playerTick);
    benchmark::RegisterBenchmark("probe100000", probe100000)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.cpuMs);
    benchmark::Shutdown();
    return 0;
}
