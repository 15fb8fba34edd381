// The video export over real frame files in a temporary home, read back with FFmpeg's own tools:
// what the video holds (codec, size, frames, duration, colours), how still stretches shrink, what
// a frame that fails shows, what a cancel, an unwritable folder or a full disk leave behind, and
// what of a killed export's the next one clears.

#include "export/VideoExporter.h"
#include "frames/FrameStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "LockHolder.h"
#include "TmpfsMount.h"
#include "VideoProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The size the video must have: checked against the program, not taken from it.
constexpr QSize kVideoSize(1250, 960);
const QRgb kPalette[]
    = { qRgb(200, 40, 40), qRgb(40, 170, 60), qRgb(40, 60, 200), qRgb(220, 200, 40),
          qRgb(180, 40, 180), qRgb(40, 190, 190), qRgb(120, 120, 120), qRgb(240, 140, 30) };
// Where each frame's mark lies: a dark block that moves, so that a shifted or mirrored picture
// shows; dark, so that a wrong range of the video's levels shows too (white would clip).
QRect markOf(int index) { return QRect(80 + (index % 8) * 130, 120 + (index % 3) * 250, 160, 120); }
const QRect kBackgroundArea(600, 800, 200, 100);

QImage framePicture(int index, QSize size = FrameStore::kFrameSize)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(kPalette[index % 8]);
    QPainter(&image).fillRect(markOf(index), QColor(24, 24, 24));
    return image;
}

// A picture no two of which are alike, that no encoder can make small.
QImage noisePicture(quint32 seed)
{
    QImage image(FrameStore::kFrameSize, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = random.generate() | 0xff000000u;
    }
    return image;
}

// The real file system, counting the frames read whole.
class CountingFileSystem : public LocalFileSystem {
public:
    using LocalFileSystem::LocalFileSystem;
    using LocalFileSystem::readFileInto;
    bool readFileInto(const QString& path, QByteArray& bytes, FileInfo* info) override
    {
        ++reads;
        return LocalFileSystem::readFileInto(path, bytes, info);
    }
    int reads = 0;
};

// A frame folder in a temporary home, and the export over the real file system.
struct Recording {
    QTemporaryDir home;
    PathMapping paths { home.path() };
    CountingFileSystem files { paths };

    Recording() { QDir(home.path()).mkdir(QStringLiteral("Ostrel")); }
    QString frameFile(int n) const
    {
        return home.filePath(QStringLiteral("Ostrel/截图%1.jpg").arg(n));
    }
    bool writeFrame(int n, const QImage& picture) const
    {
        return writeBytes(frameFile(n), encodeJpeg(picture, 75));
    }
    bool linkFrame(int n, int to) const
    {
        return ::link(QFile::encodeName(frameFile(to)).constData(),
                   QFile::encodeName(frameFile(n)).constData())
            == 0;
    }
    QString video(const QString& name = QStringLiteral("video.mp4")) const
    {
        return home.filePath(name);
    }
    ExportResult exportFrames(qint32 first, qint32 last, const QString& path,
        bool keepStill = false, int framesPerSecond = 30,
        const VideoExporter::Progress& progress = {}, std::stop_token stop = {})
    {
        ExportSettings settings;
        settings.outputPath = path;
        settings.firstFrame = first;
        settings.lastFrame = last;
        settings.framesPerSecond = framesPerSecond;
        settings.keepStill = keepStill;
        return VideoExporter(files).run(settings, progress, stop);
    }
};

// Every entry of a folder, hidden ones too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Whether a video frame shows the picture of a frame file: its background and the block of the
// given mark, as the JPEG decodes.
bool showsFrame(const QImage& videoFrame, const QString& frameFile, int markIndex)
{
    const QImage frame = decodeWholeJpeg(frameFile);
    if (videoFrame.size() != kVideoSize || frame.size() != kVideoSize)
        return false;
    const QRect mark = markOf(markIndex).adjusted(8, 8, -8, -8);
    const QRgb wantBackground = averageColor(frame, kBackgroundArea);
    const QRgb gotBackground = averageColor(videoFrame, kBackgroundArea);
    const QRgb wantMark = averageColor(frame, mark);
    const QRgb gotMark = averageColor(videoFrame, mark);
    const bool same
        = colorsNear(wantBackground, gotBackground, 6) && colorsNear(wantMark, gotMark, 6);
    if (!same)
        qWarning("background %08x, want %08x; mark %08x, want %08x", gotBackground, wantBackground,
            gotMark, wantMark);
    return same;
}

} // namespace

class TestExport : public QObject {
    Q_OBJECT

private slots:
    void writesAVideoOfTheFrames()
    {
        Recording recording;
        for (int n = 1; n <= 12; ++n)
            QVERIFY(recording.writeFrame(n, framePicture(n)));
        QList<qint32> progress;
        const ExportResult result = recording.exportFrames(
            1, 12, recording.video(), false, 30, [&](qint32 done) { progress << done; });
        QVERIFY2(result.succeeded(), qPrintable(result.detail));
        QCOMPARE(result.videoFrames, 12);
        QCOMPARE(progress.size(), 12);
        QCOMPARE(progress.last(), 12);
        QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));

        const VideoInfo info = probeVideo(recording.video());
        QVERIFY(info.valid);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.profile, QStringLiteral("High"));
        QCOMPARE(info.pixelFormat, QStringLiteral("yuv420p"));
        QCOMPARE(info.size, kVideoSize);
        QCOMPARE(info.frames, 12);
        QCOMPARE(info.frameRate, QStringLiteral("30/1"));
        QVERIFY2(qAbs(info.durationSeconds - 0.4) < 0.005,
            qPrintable(QString::number(info.durationSeconds)));
        QCOMPARE(info.colorRange, QStringLiteral("tv"));
        QCOMPARE(info.colorSpace, QStringLiteral("bt470bg"));

        // The first, a middle and the last frame, as an independent decoder shows them.
        const QList<QImage> shown = videoFrames(recording.video(), { 0, 6, 11 });
        QVERIFY(showsFrame(shown[0], recording.frameFile(1), 1));
        QVERIFY(showsFrame(shown[1], recording.frameFile(7), 7));
        QVERIFY(showsFrame(shown[2], recording.frameFile(12), 12));

        // The index before the data, so that a browser plays while it loads; private; nothing else
        // left in the folder.
        const QStringList boxes = topLevelBoxes(recording.video());
        QVERIFY2(boxes.indexOf("moov") >= 0 && boxes.indexOf("moov") < boxes.indexOf("mdat"),
            qPrintable(boxes.join(' ')));
        QCOMPARE(QFileInfo(recording.video()).permissions(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QCOMPARE(entriesOf(recording.home.path()),
            (QStringList { QStringLiteral("Ostrel"), QStringLiteral("video.mp4") }));
    }

    void squeezesStillStretches_data()
    {
        QTest::addColumn<bool>("hardLinks");
        QTest::addColumn<bool>("keepStill");
        QTest::addColumn<int>("framesPerSecond");
        QTest::addColumn<int>("expectedFrames");
        QTest::addColumn<int>("reads"); // frame files read whole
        // Frame 1, then a still stretch of 100 frames (2 and 99 more like it), then frame 102. A
        // hard link of the frame before is known without reading it.
        QTest::newRow("hard links, squeezed") << true << false << 30 << 1 + 30 + 1 << 3;
        QTest::newRow("same bytes, squeezed") << false << false << 30 << 1 + 30 + 1 << 102;
        QTest::newRow("hard links, kept") << true << true << 30 << 102 << 3;
        QTest::newRow("same bytes, kept") << false << true << 30 << 102 << 102;
        QTest::newRow("hard links, a second at 10 a second")
            << true << false << 10 << 1 + 10 + 1 << 3;
    }

    void squeezesStillStretches()
    {
        QFETCH(bool, hardLinks);
        QFETCH(bool, keepStill);
        QFETCH(int, framesPerSecond);
        QFETCH(int, expectedFrames);
        QFETCH(int, reads);
        Recording recording;
        QVERIFY(recording.writeFrame(1, framePicture(1)));
        QVERIFY(recording.writeFrame(2, framePicture(2)));
        for (int n = 3; n <= 101; ++n) {
            if (hardLinks)
                QVERIFY(recording.linkFrame(n, n - 1));
            else
                QVERIFY(QFile::copy(recording.frameFile(2), recording.frameFile(n)));
        }
        QVERIFY(recording.writeFrame(102, framePicture(3)));

        const ExportResult result
            = recording.exportFrames(1, 102, recording.video(), keepStill, framesPerSecond);
        QVERIFY2(result.succeeded(), qPrintable(result.detail));
        QCOMPARE(result.videoFrames, expectedFrames);
        QCOMPARE(recording.files.reads, reads);
        const VideoInfo info = probeVideo(recording.video());
        QCOMPARE(info.frames, expectedFrames);
        QVERIFY(qAbs(info.durationSeconds - double(expectedFrames) / framesPerSecond) < 0.005);
        const QList<QImage> shown
            = videoFrames(recording.video(), { 0, 1, expectedFrames - 2, expectedFrames - 1 });
        QVERIFY(showsFrame(shown[0], recording.frameFile(1), 1));
        QVERIFY(showsFrame(shown[1], recording.frameFile(2), 2));
        QVERIFY(showsFrame(shown[2], recording.frameFile(2), 2));
        QVERIFY(showsFrame(shown[3], recording.frameFile(102), 3));
    }

    void showsTheLastGoodFrameForFramesThatFail()
    {
        Recording recording;
        QVERIFY(recording.writeFrame(1, framePicture(1)));
        QVERIFY(recording.writeFrame(2, framePicture(2)));
        // 3 is missing, 4 is no JPEG, 5 is a JPEG cut short.
        QVERIFY(writeBytes(recording.frameFile(4), "not a picture"));
        const QByteArray whole = encodeJpeg(framePicture(5), 75);
        QVERIFY(writeBytes(recording.frameFile(5), whole.left(whole.size() / 2)));
        QVERIFY(recording.writeFrame(6, framePicture(6)));
        // A square JPEG of another size, fitted with its proportions kept between black bars.
        QImage square(480, 480, QImage::Format_RGB32);
        square.fill(kPalette[7]);
        QVERIFY(recording.writeFrame(7, square));
        QVERIFY(recording.writeFrame(8, framePicture(0)));

        const ExportResult result = recording.exportFrames(1, 8, recording.video());
        QVERIFY2(result.succeeded(), qPrintable(result.detail));
        QCOMPARE(probeVideo(recording.video()).frames, 8);
        const QList<QImage> shown = videoFrames(recording.video(), { 1, 2, 3, 4, 5, 6, 7 });
        for (int i = 0; i < 4; ++i)
            QVERIFY2(showsFrame(shown[i], recording.frameFile(2), 2),
                qPrintable(QString::number(i + 2)));
        QVERIFY(showsFrame(shown[4], recording.frameFile(6), 6));
        QVERIFY(colorsNear(averageColor(shown[5], QRect(525, 380, 200, 200)), kPalette[7], 8));
        QVERIFY(colorsNear(averageColor(shown[5], QRect(20, 100, 100, 760)), qRgb(0, 0, 0), 4));
        QVERIFY(showsFrame(shown[6], recording.frameFile(8), 0));
    }

    void failsWhenNoFrameReads()
    {
        Recording recording;
        QVERIFY(writeBytes(recording.frameFile(1), "not a picture"));
        QVERIFY(writeBytes(recording.frameFile(2), QByteArray()));
        const ExportResult result = recording.exportFrames(1, 3, recording.video());
        QCOMPARE(result.failure, ExportFailure::NoReadableFrame);
        QCOMPARE(entriesOf(recording.home.path()), QStringList { QStringLiteral("Ostrel") });
    }

    void aCancelLeavesTheNameAsItWas_data()
    {
        QTest::addColumn<QByteArray>("before"); // what the name held; empty: nothing
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("an older file") << QByteArray("an older video");
    }

    void aCancelLeavesTheNameAsItWas()
    {
        QFETCH(QByteArray, before);
        Recording recording;
        for (int n = 1; n <= 20; ++n)
            QVERIFY(recording.writeFrame(n, framePicture(n)));
        if (!before.isEmpty())
            QVERIFY(writeBytes(recording.video(), before));
        std::stop_source stop;
        const ExportResult result = recording.exportFrames(
            1, 20, recording.video(), false, 30,
            [&](qint32 done) {
                if (done == 5)
                    stop.request_stop();
            },
            stop.get_token());
        QCOMPARE(result.failure, ExportFailure::Cancelled);
        if (before.isEmpty()) {
            QCOMPARE(entriesOf(recording.home.path()), QStringList { QStringLiteral("Ostrel") });
        } else {
            QCOMPARE(readBytes(recording.video()), before);
            QCOMPARE(entriesOf(recording.home.path()),
                (QStringList { QStringLiteral("Ostrel"), QStringLiteral("video.mp4") }));
        }
    }

    void reportsAFolderThatCannotHoldTheVideo_data()
    {
        QTest::addColumn<QString>("target"); // under home
        QTest::addColumn<QString>("detail");
        QTest::newRow("missing folder") << "missing/video.mp4"
                                        << "No such file or directory";
        QTest::newRow("a folder under the name") << "video.mp4"
                                                 << "Is a directory";
        QTest::newRow("read-only disk") << "readonly/video.mp4"
                                        << "Read-only file system";
    }

    void reportsAFolderThatCannotHoldTheVideo()
    {
        QFETCH(QString, target);
        QFETCH(QString, detail);
        Recording recording;
        QVERIFY(recording.writeFrame(1, framePicture(1)));
        const QString path = recording.video(target);
        std::unique_ptr<TmpfsMount> readOnly;
        if (target.startsWith("video.mp4"))
            QVERIFY(QDir(recording.home.path()).mkdir(target));
        if (target.startsWith("readonly/")) {
            QVERIFY(QDir(recording.home.path()).mkdir("readonly"));
            readOnly = std::make_unique<TmpfsMount>(
                recording.home.filePath("readonly"), QStringLiteral("ro,size=1m"));
            if (!readOnly->mounted())
                QSKIP("no right to mount a read-only tmpfs here");
        }
        const QStringList before = entriesOf(QFileInfo(path).absolutePath());
        const ExportResult result = recording.exportFrames(1, 1, path);
        QCOMPARE(result.failure, ExportFailure::CannotCreate);
        QCOMPARE(result.detail, detail);
        QCOMPARE(entriesOf(QFileInfo(path).absolutePath()), before);
    }

    void reportsAFullDisk()
    {
        Recording recording;
        // Pictures of noise: a few frames make a video of megabytes.
        for (int n = 1; n <= 6; ++n)
            QVERIFY(writeBytes(recording.frameFile(n), encodeJpeg(noisePicture(n), 75)));
        const QString small = recording.home.filePath("small");
        QVERIFY(QDir(recording.home.path()).mkdir("small"));
        const TmpfsMount disk(small, QStringLiteral("size=512k"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        const ExportResult result
            = recording.exportFrames(1, 6, small + QStringLiteral("/video.mp4"));
        QCOMPARE(result.failure, ExportFailure::DiskFull);
        QCOMPARE(result.detail, QStringLiteral("No space left on device"));
        QCOMPARE(entriesOf(small), QStringList());
    }

    // A killed export's file, a ".part" that no writer holds locked, goes when the next export
    // into its folder starts; a running export's stays, and so does a frame's temporary file,
    // which is the recorder's to clear.
    void clearsWhatKilledExportsLeft_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("removed");
        QTest::newRow("a killed export's") << ".lumetra-video-4242-1.part" << false << true;
        QTest::newRow("a running export's") << ".lumetra-video-4242-2.part" << true << false;
        QTest::newRow("a frame's temporary file") << ".lumetra-4242-1.tmp" << false << false;
    }

    void clearsWhatKilledExportsLeft()
    {
        QFETCH(QString, name);
        QFETCH(bool, locked);
        QFETCH(bool, removed);
        Recording recording;
        QVERIFY(recording.writeFrame(1, framePicture(1)));
        const QString leftover = recording.home.filePath(name);
        QVERIFY(writeBytes(leftover, "part of a video"));
        std::optional<LockHolder> writer;
        if (locked) {
            writer.emplace(leftover);
            QVERIFY(writer->locked());
        }
        const ExportResult result = recording.exportFrames(1, 1, recording.video());
        QVERIFY2(result.succeeded(), qPrintable(result.detail));
        QCOMPARE(probeVideo(recording.video()).frames, 1);
        QCOMPARE(QFileInfo::exists(leftover), !removed);
    }
};

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
