#include "frames/FrameStore.h"

#include "platform/files/FileFinder.h"

namespace FrameStore {

QString framePath(qint32 frameNumber)
{
    return QStringLiteral("D:\\Ostrel\\截图") + QString::number(frameNumber)
        + QStringLiteral(".jpg");
}

qint32 probeFrameLimit(FileFinder& finder)
{
    qint32 count = 1;
    if (finder.findFirst(probePattern).isEmpty())
        return count;
    do
        ++count;
    while (!finder.findFirst(framePath(count)).isEmpty());
    return count;
}

} // namespace FrameStore
