#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

// H.264 through libx264 into an MP4 file on an open descriptor: yuv420p at the frames' size, BT.601
// colours of the video range on sRGB primaries (what the frames hold, said in the stream so that
// players show the colours of the screen), at a quality that keeps 12-pixel text legible (CRF 23,
// preset veryfast), on every core, and with the index at the front of the file (faststart).
class VideoEncoder {
public:
    struct PictureDeleter {
        void operator()(AVFrame* frame) const;
    };
    using Picture = std::unique_ptr<AVFrame, PictureDeleter>;

    // A yuv420p frame of the video's size to fill; null when memory runs out.
    static Picture newPicture();

    VideoEncoder() = default;
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Sets up the encoder and writes the file's header at the start of file, which must be open
    // for reading too: the index is moved to the front at the end, which reads the file back.
    bool open(int file, int framesPerSecond);
    // Encodes the picture as the next frame of the video; the picture may be changed or encoded
    // again afterwards.
    bool encode(AVFrame& picture);
    // Encodes what the encoder still holds and completes the file.
    bool finish();

    qint32 framesEncoded() const { return qint32(m_nextTimestamp); }
    // Why the last call failed: the errno of a failed write or read of the file, else 0 and the
    // encoder's or muxer's own words in errorText().
    int diskError() const { return m_file.error; }
    QString errorText() const { return m_errorText; }

    // The file as the muxer reads and writes it, at positions of its own.
    struct FileAccess {
        int descriptor = -1;
        std::int64_t position = 0;
        int error = 0;
    };

private:
    bool writePackets();
    bool fail(const char* step, int status);

    FileAccess m_file;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVStream* m_stream = nullptr;
    AVIOContext* m_output = nullptr;
    AVPacket* m_packet = nullptr;
    std::int64_t m_nextTimestamp = 0;
    QString m_errorText;
};
