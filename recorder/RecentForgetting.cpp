/*
 * Forgets frames captured since a time. forgetSince lists the current frame directory and every
 * kept run whose last frame is at or after that time. It then runs forgetInRun on each, and a run
 * that fails clears succeeded without stopping the others. forgetInRun asks the text store for the
 * run's stretch and overwrites each existing frame of it with a link to, or a copy of, one
 * replacement frame. It then has the store forget the stretch with that frame's file identity.
 * Outcome adds up frames and runs for the final log line and desktop notice.
 */
#include "recorder/RecentForgetting.h"

#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "index/SqliteTextStore.h"
#include "platform/files/FileSystem.h"
#include "platform/notify/Notifier.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(lcForgetting, "lumetra.forgetting", QtInfoMsg)

// A second name of existing at path, replacing it whole; its bytes again where the file system
// has no hard links.
bool placeCopy(FileSystem& files, const QString& existing, const QString& path)
{
    // linkFile is tried first; only when it fails are the bytes read and written out whole.
    if (files.linkFile(existing, path))
        return true;
    QByteArray bytes;
    return files.readFileInto(existing, bytes)
        && files.replaceFile(path, bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

RecentForgetting::RecentForgetting(const PlatformServices& platform)
    : m_platform(platform)
{
}

QString RecentForgetting::durationText(qint64 durationMs)
{
    // Whole hours read as hours and other durations of a minute or more as minutes. Example:
    // 7,200,000 ms gives "2 小时", 5,400,000 gives "90 分钟" and 30,000 gives "30 秒".
    const qint64 minutes = durationMs / 60'000;
    if (minutes >= 60 && minutes % 60 == 0)
        return QStringLiteral("%1 小时").arg(minutes / 60);
    if (minutes >= 1)
        return QStringLiteral("%1 分钟").arg(minutes);
    return QStringLiteral("%1 秒").arg(durationMs / 1000);
}

RecentForgetting::Outcome RecentForgetting::forgetSince(qint64 fromMs)
{
    Outcome outcome;
    SqliteTextStore store(m_platform.files);
    // The current run is always searched; a kept run is searched only when its last frame could
    // fall in the stretch.
    QStringList runs { FrameStore::frameDirectory };
    for (const KeptRun& run : m_platform.runs.keptRuns())
        if (run.lastMs >= fromMs)
            runs.append(FrameStore::runDirectory(run.name));
    for (const QString& run : std::as_const(runs))
        if (!forgetInRun(store, run, fromMs, outcome))
            outcome.succeeded = false;
    // Nothing is logged when no frame was forgotten and every step succeeded.
    if (outcome.frames > 0 || !outcome.succeeded)
        qCInfo(lcForgetting).noquote()
            << QStringLiteral("forgot %1 frames captured since %2 in %3 runs%4")
                   .arg(outcome.frames)
                   .arg(QDateTime::fromMSecsSinceEpoch(fromMs).toString(Qt::ISODate))
                   .arg(outcome.runs)
                   .arg(outcome.succeeded ? QString() : QStringLiteral(", and some failed"));
    // A failure is notified instead of the count, even when some frames were forgotten.
    if (!outcome.succeeded)
        m_platform.notifier.notify(QStringLiteral("最近的录像没能全部删除"),
            QStringLiteral("有些画面或文字没能删除（~/Ostrel）；原因见诊断日志。"));
    else if (outcome.frames > 0)
        m_platform.notifier.notify(QStringLiteral("已删除最近的录像"),
            QStringLiteral("%1 格画面已换成删除之前的画面，它们的文字已删除。")
                .arg(outcome.frames));
    return outcome;
}

bool RecentForgetting::forgetInRun(
    SqliteTextStore& store, const QString& runDirectory, qint64 fromMs, Outcome& outcome)
{
    const std::optional<FrameRange> stretch = store.framesCapturedSince(runDirectory, fromMs);
    // No frames since fromMs means nothing to do, which counts as success and not as a run.
    if (!stretch)
        return true;
    FileSystem& files = m_platform.files;
    // The frame whose picture the stretch takes: the one before it. The stretch reaches the run's
    // end (it goes back from now), so where it begins the run, nothing of the run is outside it.
    QString replacement;
    // The stretch 40–55 is replaced by frame 39. A stretch starting at 1 has no frame before it.
    if (stretch->first > 1)
        replacement = FrameStore::framePath(runDirectory, stretch->first - 1);
    qint32 first = stretch->first;
    if (replacement.isEmpty()) {
        // Nothing of the run is outside the stretch: its first frame becomes a black picture, which
        // the others then name.
        replacement = FrameStore::framePath(runDirectory, first);
        if (!placeBlankFrame(replacement)) {
            qCWarning(lcForgetting) << "cannot write a blank frame in" << runDirectory;
            return false;
        }
        // The first frame is now the black picture itself, so for a stretch of 1–10, frames 2–10
        // become copies of frame 1.
        ++first;
    }
    // The replacement's identity is taken before any link is made and is handed to the store as
    // the picture every forgotten frame now has.
    const std::optional<FileInfo> identity = files.fileInfo(replacement);
    if (!identity) {
        qCWarning(lcForgetting) << "the frame that was to take the stretch's place is gone:"
                                << replacement;
        return false;
    }
    // A number with no file is skipped and not created.
    for (qint32 n = first; n <= stretch->last; ++n)
        if (files.exists(FrameStore::framePath(runDirectory, n))
            && !placeCopy(files, replacement, FrameStore::framePath(runDirectory, n))) {
            qCWarning(lcForgetting) << "cannot replace frame" << n << "of" << runDirectory;
            return false;
        }
    // The stretch is counted once its files are replaced, whether or not the store then forgets
    // its text.
    ++outcome.runs;
    outcome.frames += stretch->last - stretch->first + 1;
    if (!store.forgetFramesFrom(runDirectory, stretch->first, *identity)) {
        qCWarning(lcForgetting) << "the index of" << runDirectory
                                << "could not forget the stretch's text";
        return false;
    }
    return true;
}

bool RecentForgetting::placeBlankFrame(const QString& path)
{
    // The black picture is the size of a frame and encoded as a JPEG of quality 75 in memory, then
    // written over path whole.
    QImage blank(FrameStore::kFrameSize, QImage::Format_RGB32);
    blank.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    return buffer.open(QIODevice::WriteOnly) && blank.save(&buffer, "JPG", 75)
        && m_platform.files.replaceFile(path, bytes.constData(), std::size_t(bytes.size()));
}
