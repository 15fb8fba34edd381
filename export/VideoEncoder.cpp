#include "export/VideoEncoder.h"

#include "export/Ffmpeg.h"

#include "export/ExportLog.h"
#include "frames/FrameStore.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kIoBufferBytes = 256 * 1024;

using FileAccess = VideoEncoder::FileAccess;

int writeToFile(void* opaque, std::uint8_t* buffer, int size)
{
    auto& file = *static_cast<FileAccess*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(
            file.descriptor, buffer + done, std::size_t(size - done), file.position + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            file.error = written < 0 ? errno : EIO;
            return AVERROR(file.error);
        }
        done += int(written);
    }
    file.position += size;
    return size;
}

int readFromFile(void* opaque, std::uint8_t* buffer, int size)
{
    auto& file = *static_cast<FileAccess*>(opaque);
    for (;;) {
        const ssize_t got = ::pread(file.descriptor, buffer, std::size_t(size), file.position);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file.error = errno;
            return AVERROR(file.error);
        }
        if (got == 0)
            return AVERROR_EOF;
        file.position += got;
        return int(got);
    }
}

std::int64_t seekInFile(void* opaque, std::int64_t offset, int whence)
{
    auto& file = *static_cast<FileAccess*>(opaque);
    struct stat info;
    if ((whence & AVSEEK_SIZE) != 0 || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (::fstat(file.descriptor, &info) != 0)
            return AVERROR(errno);
        if ((whence & AVSEEK_SIZE) != 0)
            return info.st_size;
    }
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        file.position = offset;
        break;
    case SEEK_CUR:
        file.position += offset;
        break;
    case SEEK_END:
        file.position = info.st_size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    return file.position;
}

AVIOContext* fileContext(FileAccess* file, bool writing)
{
    auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(kIoBufferBytes));
    if (!buffer)
        return nullptr;
    AVIOContext* context = ffmpeg().avio_alloc_context(buffer, kIoBufferBytes, writing ? 1 : 0,
        file, writing ? nullptr : readFromFile, writing ? writeToFile : nullptr, seekInFile);
    if (!context)
        ffmpeg().av_free(buffer);
    return context;
}

void freeFileContext(AVIOContext* context)
{
    if (!context)
        return;
    ffmpeg().av_freep(&context->buffer);
    ffmpeg().avio_context_free(&context);
}

// The muxer opens its output a second time for faststart, to read back what it wrote while it
// moves the index to the front: it gets the same file, with a read position of its own.
int openForReading(
    AVFormatContext* format, AVIOContext** context, const char* /*url*/, int flags, AVDictionary**)
{
    if ((flags & AVIO_FLAG_WRITE) != 0)
        return AVERROR(EPERM);
    const auto* written = static_cast<const FileAccess*>(format->opaque);
    auto* reading = new FileAccess { written->descriptor, 0, 0 };
    *context = fileContext(reading, false);
    if (!*context) {
        delete reading;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int closeReading(AVFormatContext* format, AVIOContext* context)
{
    auto* reading = static_cast<FileAccess*>(context->opaque);
    // A failed read is a failure of the file like a failed write.
    if (reading->error != 0)
        static_cast<FileAccess*>(format->opaque)->error = reading->error;
    delete reading;
    freeFileContext(context);
    return 0;
}

QString errorString(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg().av_strerror(status, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

void VideoEncoder::PictureDeleter::operator()(AVFrame* frame) const
{
    ffmpeg().av_frame_free(&frame);
}

VideoEncoder::Picture VideoEncoder::newPicture()
{
    Picture picture(ffmpeg().av_frame_alloc());
    if (!picture)
        return {};
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = FrameStore::kFrameSize.width();
    picture->height = FrameStore::kFrameSize.height();
    if (ffmpeg().av_frame_get_buffer(picture.get(), 0) < 0)
        return {};
    return picture;
}

VideoEncoder::~VideoEncoder()
{
    if (m_packet)
        ffmpeg().av_packet_free(&m_packet);
    if (m_codec)
        ffmpeg().avcodec_free_context(&m_codec);
    // The output is the program's own (AVFMT_FLAG_CUSTOM_IO): the muxer leaves it alone.
    if (m_format)
        ffmpeg().avformat_free_context(m_format);
    freeFileContext(m_output);
}

bool VideoEncoder::fail(const char* step, int status)
{
    m_errorText = errorString(status);
    qCDebug(lcExport) << step << "failed:" << m_errorText;
    return false;
}

bool VideoEncoder::open(int file, int framesPerSecond)
{
    routeFfmpegLog();
    m_file.descriptor = file;
    const AVCodec* codec = ffmpeg().avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        m_errorText = QStringLiteral("FFmpeg has no H.264 encoder (libx264)");
        return false;
    }
    int status = ffmpeg().avformat_alloc_output_context2(&m_format, nullptr, "mp4", nullptr);
    if (status < 0)
        return fail("the MP4 muxer", status);
    m_codec = ffmpeg().avcodec_alloc_context3(codec);
    m_packet = ffmpeg().av_packet_alloc();
    m_stream = ffmpeg().avformat_new_stream(m_format, nullptr);
    m_output = fileContext(&m_file, true);
    if (!m_codec || !m_packet || !m_stream || !m_output)
        return fail("setting up", AVERROR(ENOMEM));

    m_codec->width = FrameStore::kFrameSize.width();
    m_codec->height = FrameStore::kFrameSize.height();
    m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
    m_codec->sample_aspect_ratio = AVRational { 1, 1 };
    m_codec->time_base = AVRational { 1, framesPerSecond };
    m_codec->framerate = AVRational { framesPerSecond, 1 };
    // The frames are JPEG's BT.601 YCbCr of sRGB screens; the decoder brings them to the video
    // range. Said in the stream, a player does not guess BT.709 from the picture's size.
    m_codec->color_range = AVCOL_RANGE_MPEG;
    m_codec->colorspace = AVCOL_SPC_BT470BG;
    m_codec->color_primaries = AVCOL_PRI_BT709;
    m_codec->color_trc = AVCOL_TRC_IEC61966_2_1;
    // x264 then runs a thread per frame in flight, on every core (libavcodec's default is one).
    m_codec->thread_count = 0;
    if ((m_format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    ffmpeg().av_dict_set(&options, "preset", "veryfast", 0);
    ffmpeg().av_dict_set(&options, "crf", "23", 0);
    status = ffmpeg().avcodec_open2(m_codec, codec, &options);
    ffmpeg().av_dict_free(&options);
    if (status < 0)
        return fail("the H.264 encoder", status);
    status = ffmpeg().avcodec_parameters_from_context(m_stream->codecpar, m_codec);
    if (status < 0)
        return fail("the stream", status);
    m_stream->time_base = m_codec->time_base;
    m_stream->avg_frame_rate = m_codec->framerate;

    m_format->pb = m_output;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->opaque = &m_file;
    m_format->io_open = openForReading;
    m_format->io_close2 = closeReading;
    AVDictionary* muxing = nullptr;
    ffmpeg().av_dict_set(&muxing, "movflags", "+faststart", 0);
    status = ffmpeg().avformat_write_header(m_format, &muxing);
    ffmpeg().av_dict_free(&muxing);
    if (status < 0)
        return fail("writing the header", status);
    return true;
}

bool VideoEncoder::encode(AVFrame& picture)
{
    picture.pts = m_nextTimestamp;
    const int status = ffmpeg().avcodec_send_frame(m_codec, &picture);
    if (status < 0)
        return fail("encoding", status);
    ++m_nextTimestamp;
    return writePackets();
}

bool VideoEncoder::writePackets()
{
    for (;;) {
        int status = ffmpeg().avcodec_receive_packet(m_codec, m_packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return true;
        if (status < 0)
            return fail("encoding", status);
        ffmpeg().av_packet_rescale_ts(m_packet, m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        status = ffmpeg().av_interleaved_write_frame(m_format, m_packet);
        if (status < 0)
            return fail("writing", status);
    }
}

bool VideoEncoder::finish()
{
    const int status = ffmpeg().avcodec_send_frame(m_codec, nullptr);
    if (status < 0)
        return fail("encoding", status);
    if (!writePackets())
        return false;
    const int written = ffmpeg().av_write_trailer(m_format);
    if (written < 0)
        return fail("completing the file", written);
    if (m_file.error != 0 || m_output->error < 0)
        return fail("writing", m_output->error < 0 ? m_output->error : AVERROR(m_file.error));
    return true;
}
