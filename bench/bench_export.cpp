// The export's decoding of a frame beside its peers and its floor, in CPU time of the process
// (Google Benchmark, median of 5): TurboJPEG straight into the video's 4:2:0 planes plus the
// conversion to the video's range (what the export does), against TurboJPEG to RGB and libswscale
// back to yuv420p (a general pipeline), against what the ffmpeg command line does (libavcodec's
// MJPEG decoder, then libswscale from yuvj420p to yuv420p), and against the bare decode into the
// planes (the floor).
//
// Environment: LUMETRA_BENCH_FRAME, a frame file as the recorder writes it.

#include "export/Ffmpeg.h"
#include "export/FrameDecoder.h"
#include "frames/FrameStore.h"

#include <QByteArray>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <turbojpeg.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

// The frame size the recorder stores. Every picture, buffer and converter below is made at this
// size.
constexpr int kWidth = FrameStore::kFrameSize.width();
constexpr int kHeight = FrameStore::kFrameSize.height();

// The frame file's bytes, read once in main before any benchmark runs, and shared by all of them.
QByteArray frameBytes;

// A picture of the frame size in the given format, with its buffers allocated. Alignment 0 lets
// libavutil choose the alignment. The caller frees it with av_frame_free.
AVFrame* newPicture(AVPixelFormat format)
{
    AVFrame* picture = av_frame_alloc();
    picture->format = format;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture, 0);
    return picture;
}

// The frame's bytes in the pointer type that TurboJPEG takes.
const unsigned char* jpeg()
{
    return reinterpret_cast<const unsigned char*>(frameBytes.constData());
}

// The export's own path. It is skipped with an error, before any iteration, when FFmpeg's
// libraries cannot be loaded.
void exportDecode(benchmark::State& state)
{
    if (!loadFfmpeg()) {
        state.SkipWithError("FFmpeg's libraries cannot be loaded");
        return;
    }
    FrameDecoder decoder;
    AVFrame* picture = newPicture(AV_PIX_FMT_YUV420P);
    for (auto _ : state)
        if (!decoder.decode(frameBytes, *picture))
            state.SkipWithError("frame does not decode");
    av_frame_free(&picture);
}

// The floor: TurboJPEG alone, decoding straight into the picture's planes with no range
// conversion.
void floorDecodePlanes(benchmark::State& state)
{
    tjhandle handle = tjInitDecompress();
    AVFrame* picture = newPicture(AV_PIX_FMT_YUV420P);
    for (auto _ : state)
        tjDecompressToYUVPlanes(handle, jpeg(), frameBytes.size(), picture->data, kWidth,
            picture->linesize, kHeight, 0);
    av_frame_free(&picture);
    tjDestroy(handle);
}

void peerRgbAndSwscale(benchmark::State& state)
{
    tjhandle handle = tjInitDecompress();
    // BGRX takes 4 bytes a pixel, so the buffer is width × 4 × height, and its rows are packed
    // with no padding.
    std::vector<unsigned char> rgb(std::size_t(kWidth) * 4 * kHeight);
    AVFrame* picture = newPicture(AV_PIX_FMT_YUV420P);
    SwsContext* converter = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight,
        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    // The same packed row length that the decode writes, so libswscale reads the rows as TurboJPEG
    // laid them out.
    const int stride[1] = { kWidth * 4 };
    for (auto _ : state) {
        tjDecompress2(handle, jpeg(), frameBytes.size(), rgb.data(), kWidth, kWidth * 4, kHeight,
            TJPF_BGRX, 0);
        const std::uint8_t* source[1] = { rgb.data() };
        sws_scale(converter, source, stride, 0, kHeight, picture->data, picture->linesize);
    }
    sws_freeContext(converter);
    av_frame_free(&picture);
    tjDestroy(handle);
}

// ffmpeg's way. Each iteration copies the frame into a new packet, sends it, and takes the decoded
// picture back before converting it, so the copy is part of the measured time.
void peerFfmpegMjpeg(benchmark::State& state)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    AVFrame* picture = newPicture(AV_PIX_FMT_YUV420P);
    SwsContext* converter = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUVJ420P, kWidth, kHeight,
        AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        av_new_packet(packet, int(frameBytes.size()));
        std::memcpy(packet->data, frameBytes.constData(), std::size_t(frameBytes.size()));
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        // A decoder that gives no frame ends the run with an error instead of timing a conversion
        // of nothing.
        if (avcodec_receive_frame(context, decoded) < 0) {
            state.SkipWithError("MJPEG decoder gave no frame");
            break;
        }
        sws_scale(converter, decoded->data, decoded->linesize, 0, kHeight, picture->data,
            picture->linesize);
        // Releases the decoded frame's buffers before the next receive fills it again.
        av_frame_unref(decoded);
    }
    sws_freeContext(converter);
    av_frame_free(&picture);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

// Prints what the console reporter prints. It also keeps each benchmark's median CPU time, keyed
// by function name, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                cpuMs[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> cpuMs;
};

} // namespace

int main(int argc, char** argv)
{
    // Takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    // libswscale warns that yuvj420p is deprecated at every context: it is what ffmpeg decodes to.
    av_log_set_level(AV_LOG_ERROR);
    QFile file(qEnvironmentVariable("LUMETRA_BENCH_FRAME"));
    // An unset variable names an empty path, which does not open. An empty file is refused as
    // well, since there would be nothing to decode.
    if (!file.open(QIODevice::ReadOnly) || (frameBytes = file.readAll()).isEmpty()) {
        std::fprintf(stderr, "LUMETRA_BENCH_FRAME names no frame\n");
        return 2;
    }
    // All four use process CPU time, 5 repetitions and aggregates only, so the reporter sees the
    // median row that it keeps.
    for (const auto& [name, function] :
        std::vector<std::pair<const char*, void (*)(benchmark::State&)>> {
            { "exportDecode", exportDecode }, { "floorDecodePlanes", floorDecodePlanes },
            { "peerRgbAndSwscale", peerRgbAndSwscale }, { "peerFfmpegMjpeg", peerFfmpegMjpeg } })
        benchmark::RegisterBenchmark(name, function)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The numerator of the last column. For example, ours at 2.0 ms against a peer at 6.0 ms
    // prints 0.33, and ours against itself prints 1.00.
    const double ours = reporter.cpuMs["exportDecode"];
    std::printf(
        "\n%-44s %8s %8s\n", "decoding a frame for the video (median CPU)", "ms", "ours/it");
    for (const auto& [label, name] : std::vector<std::pair<const char*, const char*>> {
             { "ours: planes + range", "exportDecode" },
             { "floor: planes alone", "floorDecodePlanes" },
             { "TurboJPEG to RGB + libswscale to yuv420p", "peerRgbAndSwscale" },
             { "ffmpeg's way: MJPEG decoder + libswscale", "peerFfmpegMjpeg" } })
        std::printf(
            "%-44s %8.3f %8.2f\n", label, reporter.cpuMs[name], ours / reporter.cpuMs[name]);
    // The ratios are printed and not checked, so the exit status is 0 whatever they are.
    return 0;
}
