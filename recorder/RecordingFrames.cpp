#include "recorder/RecordingFrames.h"

#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "platform/files/FileSystem.h"
#include "platform/image/ImageConverter.h"
#include "recorder/RecorderWindow.h"

RecordingFrames::RecordingFrames(const PlatformServices& platform)
    : m_platform(platform)
{
}

void RecordingFrames::start(qint64 startedMs)
{
    m_lastFrame = 0;
    m_lastFile.reset();
    m_lastFrameIsCurrent = false;
    m_platform.index.beginRecording(startedMs);
}

RecordingFrames::Written RecordingFrames::write(
    qint32 number, const ScreenCapture& capture, qint64 capturedMs)
{
    using Kind = ScreenCapture::Kind;
    FileSystem& files = m_platform.files;
    const QString destination = FrameStore::framePath(number);
    Written written;
    // The number may still name a frame of the run before, which is being kept: it waits until
    // that frame is out of the way, which is never written over.
    if (!m_platform.earlierRuns.makeRoomFor(number)) {
        written.outcome = Written::Outcome::NotTaken;
        return written;
    }
    // The capture's bytes go through the scratch bitmap, which an empty capture empties.
    if (capture.kind == Kind::Nothing)
        files.writeFile(FrameStore::bitmapPathWritten, capture.bitmap);
    // The same picture is written anew only where the frame before does not show it (it could not
    // be written, or nothing was captured in between).
    const bool newPicture = capture.kind == Kind::NewPicture
        || (capture.kind == Kind::SamePicture && !m_lastFrameIsCurrent);
    m_linked = false;
    if (newPicture) {
        if (writePicture(destination, capture.bitmap)) {
            written.kind = FrameKind::NewPicture;
        } else {
            written.pictureRefused = true;
            written.belowReserve = files.belowReserve(destination);
        }
        m_lastFrameIsCurrent = !written.pictureRefused;
    } else if (capture.kind == Kind::Nothing) {
        m_lastFrameIsCurrent = false;
    }
    const bool pictureWritten = newPicture && !written.pictureRefused;
    if (!pictureWritten) {
        if (m_lastFrame == 0) {
            written.outcome
                = written.pictureRefused ? Written::Outcome::NoFile : Written::Outcome::NotTaken;
            return written;
        }
        if (!holdLastFrame(destination)) {
            written.outcome = Written::Outcome::NoFile;
            return written;
        }
        written.kind = capture.kind == Kind::SamePicture && !written.pictureRefused
            ? FrameKind::SamePicture
            : FrameKind::Held;
    }
    written.outcome = Written::Outcome::Frame;
    entered(number, destination, written.kind, capturedMs);
    return written;
}

RecordingFrames::Written RecordingFrames::pause(qint32 number, qint64 capturedMs)
{
    Written written;
    written.kind = FrameKind::Paused;
    if (!m_platform.earlierRuns.makeRoomFor(number) || m_lastFrame == 0) {
        written.outcome = Written::Outcome::NotTaken;
        return written;
    }
    const QString destination = FrameStore::framePath(number);
    m_linked = false;
    if (!holdLastFrame(destination)) {
        written.outcome = Written::Outcome::NoFile;
        return written;
    }
    // The last frame still shows the grabber's last picture: nothing was grabbed since.
    written.outcome = Written::Outcome::Frame;
    entered(number, destination, written.kind, capturedMs);
    return written;
}

void RecordingFrames::lastFrameForgotten()
{
    m_lastFrameIsCurrent = false;
    m_lastFile.reset();
}

void RecordingFrames::entered(
    qint32 number, const QString& destination, FrameKind kind, qint64 capturedMs)
{
    m_lastFrame = number;
    // A link is the file of the frame before: its identity is known without asking again.
    if (!m_linked || !m_lastFile)
        m_lastFile = m_platform.files.fileInfo(destination);
    if (m_lastFile)
        m_platform.index.recordFrame(number,
            { capturedMs, kind, m_lastFile->inode, m_lastFile->size, m_lastFile->modifiedNs });
}

bool RecordingFrames::writePicture(const QString& destination, const QByteArray& bitmap)
{
    const Reserve reserve = m_lastFrame == 0 ? Reserve::MayUse : Reserve::Keep;
    return m_platform.files.writeFile(FrameStore::bitmapPathWritten, bitmap, reserve)
        && m_platform.converter.convertImage(FrameStore::bitmapPathRead, destination,
            RecorderWindow::kProgressiveJpeg, RecorderWindow::kJpegQualityPercent,
            RecorderWindow::kReplaceExistingFrame, RecorderWindow::kDotsPerInch, reserve);
}

bool RecordingFrames::holdLastFrame(const QString& destination)
{
    FileSystem& files = m_platform.files;
    const QString last = FrameStore::framePath(m_lastFrame);
    m_linked = files.linkFile(last, destination);
    if (m_linked)
        return true;
    // No hard links here (FAT, some network file systems): the bytes again.
    return files.readFileInto(last, m_copy)
        && files.replaceFile(destination, m_copy.constData(), std::size_t(m_copy.size()));
}
