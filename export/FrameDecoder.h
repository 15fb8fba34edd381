#pragma once

#include <QByteArray>

#include <memory>

struct AVFrame;
struct SwsContext;
class TurboJpegDecoder;

// Turns a frame file into a picture of the video: the frames' size (FrameStore::kFrameSize), 4:2:0,
// in the range of video (Y from 16 to 235) that every player expects. The recorder's frames (4:2:0
// JPEGs of that size) decode straight into the picture's planes, with neither colour conversion nor
// chroma upsampling; any other JPEG is decoded as the player does it (with its cost guard), fitted
// with its proportions kept and centred on black.
class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Into picture, a writable yuv420p frame of the frames' size; false when the bytes hold no
    // picture that decodes whole, with the picture's content then undefined.
    bool decode(const QByteArray& bytes, AVFrame& picture);

private:
    bool decodePlanes(const unsigned char* data, unsigned long size, AVFrame& picture);
    bool decodeFitted(const QByteArray& bytes, AVFrame& picture);
    void renewDecompressor();

    void* m_decompressor = nullptr; // tjhandle
    std::unique_ptr<TurboJpegDecoder> m_fitting;
    SwsContext* m_converter = nullptr;
};
