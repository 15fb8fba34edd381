// Makes a recording for the export benchmark, frames as the recorder writes them: the screen
// picture scaled by the program's scaler into the scratch bitmap and converted by its converter
// (FrameStore::kFrameSize, quality 75). The frames come in runs of ACTIVE frames that each change
// a little, as a desktop in use does (a line of text being typed, the pointer moving, the clock),
// each run followed by STILL frames that are hard links of the last one, as the recorder stores an
// unchanged screen.
//
// Usage: make_recording PICTURE HOME FRAMES ACTIVE STILL
//   PICTURE  the 1920 x 1080 screen (bench/make-picture.sh); HOME  the frames go to HOME/Ostrel
//   (a folder of the benchmark's own: the user's home is refused, BenchHome)

#include "frames/FrameStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/AreaScaler.h"
#include "platform/image/ScaledBitmap.h"
#include "platform/image/TurboJpegConverter.h"
#include "recorder/RecorderWindow.h"

#include "BenchHome.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kTyped = QStringLiteral(
    "$ cmake --build build --parallel 2 && ctest --test-dir build -L unit --output-on-failure");

// The screen at frame n of the active ones: the picture, a line typed so far into its text window,
// the pointer on its way across the screen, and the clock of the task bar (0.3 s a frame).
QImage screenAt(const QImage& picture, int n)
{
    QImage screen = picture.copy();
    QPainter painter(&screen);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.fillRect(QRect(20, 682, 740, 18), QColor(0xfb, 0xfb, 0xf7));
    painter.setPen(QColor(0x1d, 0x1d, 0x1d));
    painter.drawText(40, 696, kTyped.left(n % (kTyped.size() + 1)));
    const QPoint tip(800 + (n * 7) % 1000, 120 + (n * 5) % 800);
    const QPolygon arrow({ tip, tip + QPoint(0, 18), tip + QPoint(5, 14), tip + QPoint(9, 22),
        tip + QPoint(12, 20), tip + QPoint(8, 13), tip + QPoint(14, 13) });
    painter.setPen(Qt::white);
    painter.setBrush(Qt::black);
    painter.drawPolygon(arrow);
    painter.fillRect(QRect(1770, 1048, 150, 26), QColor(0x2f, 0x5d, 0x8a));
    painter.setPen(Qt::white);
    const int seconds = n * 3 / 10;
    painter.drawText(1780, 1066,
        QStringLiteral("15:%1:%2  2026-12-13")
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0')));
    return screen;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QGuiApplication application(argc, argv); // fonts for the text drawn
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_recording PICTURE HOME FRAMES ACTIVE STILL\n");
        return 2;
    }
    const QImage picture
        = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    const int frames = QByteArray(argv[3]).toInt();
    const int active = QByteArray(argv[4]).toInt();
    const int still = QByteArray(argv[5]).toInt();
    if (picture.isNull() || frames < 1 || active < 1 || still < 0) {
        std::fprintf(stderr, "make_recording: bad arguments\n");
        return 2;
    }
    const BenchHome home(QString::fromLocal8Bit(argv[2]));
    if (!home.isValid())
        return 2;
    QDir().mkpath(home.path() + QStringLiteral("/Ostrel"));
    PathMapping paths(home.path());
    LocalFileSystem files(paths);
    TurboJpegConverter converter(files);
    AreaScaler scaler;
    QByteArray bitmap;
    int changed = 0;
    for (int n = 1; n <= frames; ++n) {
        if ((n - 1) % (active + still) < active) {
            const QImage screen = screenAt(picture, changed++);
            if (!scaleIntoBitmap(scaler, screen.constBits(), screen.width(), screen.height(),
                    screen.bytesPerLine(), FrameStore::kFrameSize.width(),
                    FrameStore::kFrameSize.height(), bitmap)
                || !files.writeFile(FrameStore::bitmapPathWritten, bitmap)
                || !converter.convertImage(FrameStore::bitmapPathRead, FrameStore::framePath(n),
                    false, RecorderWindow::kJpegQualityPercent, true, 0)) {
                std::fprintf(stderr, "make_recording: frame %d not written\n", n);
                return 1;
            }
        } else {
            const QByteArray before
                = QFile::encodeName(paths.localPath(FrameStore::framePath(n - 1)));
            const QByteArray frame = QFile::encodeName(paths.localPath(FrameStore::framePath(n)));
            if (::link(before.constData(), frame.constData()) != 0) {
                std::perror("make_recording: link");
                return 1;
            }
        }
    }
    QFile::remove(paths.localPath(FrameStore::bitmapPathWritten));
    std::printf("%d frames, %d of them changed, in %s/Ostrel\n", frames, changed, argv[2]);
    return 0;
}
