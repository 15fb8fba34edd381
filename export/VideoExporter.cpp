#include "export/VideoExporter.h"

#include "export/Ffmpeg.h"

#include "export/ExportLog.h"
#include "export/FrameDecoder.h"
#include "export/VideoEncoder.h"
#include "export/VideoFile.h"
#include "frames/FrameStore.h"
#include "platform/files/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace {

ExportResult failed(ExportFailure failure, QString detail = {})
{
    qCDebug(lcExport) << "export failed:" << int(failure) << detail;
    return { failure, std::move(detail), 0 };
}

ExportResult diskFailure(int error)
{
    const bool full = error == ENOSPC || error == EDQUOT;
    return failed(full ? ExportFailure::DiskFull : ExportFailure::CannotWrite,
        QString::fromLocal8Bit(std::strerror(error)));
}

ExportResult encoderFailure(const VideoEncoder& encoder)
{
    if (encoder.diskError() != 0)
        return diskFailure(encoder.diskError());
    return failed(ExportFailure::EncoderFailed, encoder.errorText());
}

} // namespace

VideoExporter::VideoExporter(FileSystem& files)
    : m_files(files)
{
}

ExportResult VideoExporter::run(
    const ExportSettings& settings, const Progress& progress, const std::stop_token& stop) const
{
    if (settings.lastFrame < settings.firstFrame || settings.firstFrame < 1
        || settings.framesPerSecond < 1
        || settings.framesPerSecond > ExportSettings::kMaxFramesPerSecond)
        return failed(ExportFailure::NoReadableFrame);
    if (!loadFfmpeg())
        return failed(ExportFailure::EncoderFailed,
            QStringLiteral("FFmpeg's libraries (libavcodec, libavformat, libswscale) are missing"));
    VideoFile file(settings.outputPath);
    if (file.descriptor() < 0)
        return failed(
            ExportFailure::CannotCreate, QString::fromLocal8Bit(std::strerror(file.error())));
    VideoEncoder encoder;
    if (!encoder.open(file.descriptor(), settings.framesPerSecond))
        return encoderFailure(encoder);
    VideoEncoder::Picture shown = VideoEncoder::newPicture();
    VideoEncoder::Picture decoded = VideoEncoder::newPicture();
    if (!shown || !decoded)
        return failed(ExportFailure::EncoderFailed, QString::fromLocal8Bit(std::strerror(ENOMEM)));
    FrameDecoder decoder;

    // The frame the video shows: its bytes and the file they came from.
    QByteArray shownBytes;
    std::optional<FileInfo> shownFile;
    bool anyShown = false;
    QByteArray bytes;
    FileInfo readFile;
    // Frames of the current still stretch after its first; a second of video holds the first and
    // framesPerSecond - 1 more.
    qint32 stillFrames = 0;
    for (qint32 number = settings.firstFrame; number <= settings.lastFrame; ++number) {
        if (stop.stop_requested())
            return failed(ExportFailure::Cancelled);
        const QString path = FrameStore::framePath(settings.runDirectory, number);
        bool changed = false;
        // A hard link of the frame shown is that frame: known without reading it.
        const std::optional<FileInfo> info = m_files.fileInfo(path);
        const bool linked = anyShown && info && shownFile && info->sameFileAs(*shownFile);
        if (!linked && m_files.readFileInto(path, bytes, &readFile)) {
            if (anyShown && bytes == shownBytes) {
                shownFile = readFile; // the next frame may be a hard link of this one
            } else if (ffmpeg().av_frame_make_writable(decoded.get()) >= 0
                && decoder.decode(bytes, *decoded)) {
                std::swap(shown, decoded);
                std::swap(shownBytes, bytes);
                shownFile = readFile;
                changed = true;
            }
            // A frame that does not decode shows the last one that did, as a missing one does.
        }
        if (changed) {
            anyShown = true;
            stillFrames = 0;
            if (!encoder.encode(*shown))
                return encoderFailure(encoder);
        } else if (anyShown) {
            ++stillFrames;
            if ((settings.keepStill || stillFrames < settings.framesPerSecond)
                && !encoder.encode(*shown))
                return encoderFailure(encoder);
        }
        if (progress)
            progress(number - settings.firstFrame + 1);
    }
    if (!anyShown)
        return failed(ExportFailure::NoReadableFrame);
    if (stop.stop_requested())
        return failed(ExportFailure::Cancelled);
    if (!encoder.finish())
        return encoderFailure(encoder);
    if (!file.commit())
        return diskFailure(file.error());
    return { ExportFailure::None, {}, encoder.framesEncoded() };
}
