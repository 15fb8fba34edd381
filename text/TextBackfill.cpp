#include "text/TextBackfill.h"

#include "frames/FrameStore.h"
#include "index/FrameTime.h"
#include "index/RunCatalogue.h"
#include "index/TextStore.h"
#include "platform/files/FileSystem.h"
#include "platform/image/ImageDecoder.h"
#include "text/ReaderProcess.h"
#include "text/ScreenLines.h"

#include <QImage>

#include <algorithm>
#include <cstring>

namespace {

// The recorder's frames are scaled from a screen that is mostly 1920 pixels wide or more: the
// reader is told that their text is drawn at the frame's width over that (some 0.65) of its size.
constexpr int kUsualScreenWidth = 1920;
constexpr double kFrameScale = double(FrameStore::kFrameSize.width()) / kUsualScreenWidth;

QList<FrameRange> pictures(const QList<FrameRange>& unread)
{
    QList<FrameRange> steps;
    for (const FrameRange& range : unread)
        for (qint32 last = range.last; last >= range.first; last -= TextBackfill::kFramesPerPicture)
            steps.append(
                { std::max(range.first, last - TextBackfill::kFramesPerPicture + 1), last });
    return steps;
}

} // namespace

TextBackfill::TextBackfill(Sources sources)
    : m_sources(sources)
{
}

std::optional<TextBackfill::Step> TextBackfill::next()
{
    QStringList runs { FrameStore::frameDirectory };
    for (const KeptRun& run : m_sources.runs.keptRuns())
        runs.append(FrameStore::runDirectory(run.name));
    std::optional<Step> step;
    int remaining = 0;
    for (const QString& run : runs) {
        const qint32 last = FrameStore::probeFrameLimit(m_sources.finder, run) - 1;
        if (last < 1)
            continue;
        const QList<FrameRange> steps = pictures(m_sources.store.unreadFrames(run, last));
        if (!step && !steps.isEmpty())
            step = Step { run, steps.first(), 0 };
        remaining += int(steps.size());
    }
    if (step)
        step->remaining = remaining;
    return step;
}

bool TextBackfill::read(const Step& step, ReaderProcess& reader)
{
    const QString path = FrameStore::framePath(step.runDirectory, step.frames.first);
    std::optional<FileInfo> info;
    QByteArray bytes;
    FileInfo file;
    if (m_sources.files.readFileInto(path, bytes, &file))
        info = file;
    const QImage picture = bytes.isEmpty()
        ? QImage()
        : m_sources.decoder.decodeToFit(bytes, FrameStore::kFrameSize)
              .convertToFormat(QImage::Format_Grayscale8);
    ScreenText text;
    text.firstFrame = step.frames.first;
    text.lastFrame = step.frames.last;
    if (info) {
        // The index's time where it still describes the file: a file's own time is when it was
        // last written, which a copy or a move to the kept runs may have changed.
        m_sources.index.selectRun(step.runDirectory);
        const OpenIndex open(m_sources.index);
        text.capturedMs = FrameTime::of(m_sources.index, step.frames.first, *info).capturedMs;
    }
    if (!picture.isNull()) {
        ReadRequest request;
        request.id = ++m_requests;
        request.scale = kFrameScale;
        request.picture.width = picture.width();
        request.picture.height = picture.height();
        request.picture.pixels.resize(qsizetype(picture.width()) * picture.height());
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(request.picture.pixels.data() + qsizetype(y) * picture.width(),
                picture.constScanLine(y), std::size_t(picture.width()));
        ReadReply reply;
        if (reader.read(request, reply) != ReaderProcess::Outcome::Answered)
            return false;
        // The run may have been deleted meanwhile (the history's limits): nothing to store.
        if (!m_sources.files.fileInfo(path))
            return true;
        ScreenLines lines;
        lines.replace(QRect(QPoint(0, 0), picture.size()), reply.words);
        text.content = lines.content();
        text.words = lines.words();
    }
    m_sources.store.recordText(step.runDirectory, text);
    return true;
}
