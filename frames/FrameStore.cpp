#include "frames/FrameStore.h"

#include "platform/files/FileFinder.h"

namespace FrameStore {

QString framePath(qint32 frameNumber) { return framePath(frameDirectory, frameNumber); }

qint32 probeFrameLimit(FileFinder& finder) { return probeFrameLimit(finder, frameDirectory); }

QString framePath(const QString& runDirectory, qint32 frameNumber)
{
    return runDirectory + QStringLiteral("\\截图") + QString::number(frameNumber)
        + QStringLiteral(".jpg");
}

qint32 probeFrameLimit(FileFinder& finder, const QString& runDirectory)
{
    qint32 count = 1;
    if (finder.findFirst(runDirectory + QStringLiteral("\\*.jpg")).isEmpty())
        return count;
    do
        ++count;
    while (!finder.findFirst(framePath(runDirectory, count)).isEmpty());
    return count;
}

QString indexDirectoryOf(const QString& runDirectory)
{
    return runDirectory + QStringLiteral("\\.lumetra");
}

QString indexPathOf(const QString& runDirectory)
{
    return indexDirectoryOf(runDirectory) + QStringLiteral("\\index.sqlite");
}

QString runDirectory(const QString& keptRunName)
{
    return keptRunName.isEmpty() ? frameDirectory
                                 : keptRunsDirectory + QLatin1Char('\\') + keptRunName;
}

bool isKeptRunName(const QString& name)
{
    static const QString kRefused = QStringLiteral("\\/*?:\"<>|");
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.size() > 200)
        return false;
    for (const QChar c : name)
        if (kRefused.contains(c) || c.unicode() < 0x20)
            return false;
    return true;
}

} // namespace FrameStore
