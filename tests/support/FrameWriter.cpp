// Writes frames as the recorder's capture does (the scratch bitmap, then its conversion into
// 截图N.jpg), all of one colour, through the real file system and converter: two of these at once
// on one home are two recorders on one frame folder.
//   lumetra_test_framewriter HOME RRGGBB COUNT

#include "frames/FrameStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegConverter.h"

#include "ImageFixtures.h"

#include <QCoreApplication>
#include <QSize>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool colorOk = false;
    bool countOk = false;
    const QRgb color = arguments.value(2).toUInt(&colorOk, 16);
    const int count = arguments.value(3).toInt(&countOk);
    if (arguments.size() != 4 || !colorOk || !countOk) {
        std::fprintf(stderr, "usage: lumetra_test_framewriter HOME RRGGBB COUNT\n");
        return 2;
    }
    const PathMapping paths(arguments[1]);
    LocalFileSystem files(paths);
    TurboJpegConverter converter(files);
    files.makeDirectory(FrameStore::frameDirectory);
    const QByteArray bitmap = solidBmpFile(FrameStore::kFrameSize, color | 0xff000000u);
    for (int n = 1; n <= count; ++n) {
        files.writeFile(FrameStore::bitmapPathWritten, bitmap);
        converter.convertImage(
            FrameStore::bitmapPathRead, FrameStore::framePath(n), false, 75, true, 0);
    }
    return 0;
}
