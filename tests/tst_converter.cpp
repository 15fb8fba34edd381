/*
 * Tests a converter that turns a bitmap file into a numbered JPEG frame through LocalFileSystem,
 * which maps drive-letter paths onto a temporary home through PathMapping. Each test writes a
 * bitmap into the home's Ostrel folder and converts it between the fixed source and target paths.
 * It then decodes or reads back the frame. The checks cover orientation for 32- and 24-bit,
 * bottom-up and top-down bitmaps, and the quality, progressive, density and replace flags. They
 * also cover refusal of malformed bitmaps with the old frame left intact, replacement under
 * another case, and that no temporary file remains; init empties the folder before each test.
 */
#include "frames/FrameStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegConverter.h"

#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kBitmapWritten = QStringLiteral("D:\\Ostrel\\截图.bmp");
// This path differs from the written name only in the extension's case, and convert() reads it, so
// the tests depend on the lookup finding the lower-case file.
const QString kBitmapRead = QStringLiteral("D:\\Ostrel\\截图.BMP");
const QString kFrame = QStringLiteral("D:\\Ostrel\\截图5.jpg");

// Four quadrants of distinct colours, so that an upside-down or mirrored frame shows.
QImage quadrants(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    // Halves round down and the right and bottom quadrants take the remainder, so an odd width
    // such as 301 is covered as 150 + 151.
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(220, 30, 30));
    painter.fillRect(w, 0, size.width() - w, h, QColor(30, 200, 40));
    painter.fillRect(0, h, w, size.height() - h, QColor(40, 60, 230));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(240, 240, 40));
    return image;
}

// A 24-bit file as other tools write it: rows of 3 bytes per pixel padded to 4 bytes, top-down
// when asked (negative height).
QByteArray bmp24Of(const QImage& image, bool topDown)
{
    // Rows pad to a multiple of 4 bytes: for 301 pixels, 903 bytes become (903 + 3) / 4 * 4 = 904.
    const int stride = (image.width() * 3 + 3) / 4 * 4;
    // The 54 bytes are the 14-byte file header plus the 40-byte info header; the zero fill leaves
    // compression at offset 30 as 0, uncompressed.
    QByteArray file(54 + stride * image.height(), '\0');
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, quint32(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(image.width()));
    // A negative height marks top-down order, and the cast stores it in two's complement.
    put32(22, quint32(topDown ? -image.height() : image.height()));
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < image.height(); ++y) {
        // A bottom-up file stores the last image row first.
        const int row = topDown ? y : image.height() - 1 - y;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            char* at = file.data() + 54 + row * stride + x * 3;
            // Pixels are stored blue, green, red.
            at[0] = char(qBlue(p));
            at[1] = char(qGreen(p));
            at[2] = char(qRed(p));
        }
    }
    return file;
}

} // namespace

class TestConverter : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    // Members initialise in declaration order, so m_home exists before m_paths maps onto it and
    // m_files uses m_paths.
    PathMapping m_paths { m_home.path() };
    LocalFileSystem m_files { m_paths };
    QString local(const QString& name) const { return m_home.path() + "/Ostrel/" + name; }
    // What the converter's writes left in the folder besides the frames and the bitmap.
    QStringList temporaryFiles() const
    {
        // Hidden and System are needed because dot-files count as hidden and the default filter
        // would skip them.
        return QDir(m_home.filePath("Ostrel"))
            .entryList({ ".lumetra-*" }, QDir::Files | QDir::Hidden | QDir::System);
    }
    // The defaults are baseline, replacing an existing frame, density 0 and quality 75. A fresh
    // converter is made for each call.
    bool convert(bool progressive = false, bool replace = true, int dpi = 0, int quality = 75)
    {
        TurboJpegConverter converter(m_files);
        return converter.convertImage(kBitmapRead, kFrame, progressive, quality, replace, dpi);
    }

private slots:
    void init()
    {
        // The folder is removed and recreated before every test function, so no bitmap, frame or
        // leftover carries over.
        QDir(m_home.filePath("Ostrel")).removeRecursively();
        QVERIFY(QDir(m_home.path()).mkdir("Ostrel"));
    }

    void convertsBitmapsIntoFrames_data()
    {
        QTest::addColumn<QByteArray>("bitmap");
        const QImage picture = quadrants(FrameStore::kFrameSize);
        QTest::newRow("32-bit bottom-up, as captured") << bmpFileOf(picture);
        // The odd width of 301 makes each 24-bit row need a padding byte.
        QTest::newRow("24-bit bottom-up") << bmp24Of(quadrants(QSize(301, 200)), false);
        QTest::newRow("24-bit top-down") << bmp24Of(quadrants(QSize(301, 200)), true);
    }

    void convertsBitmapsIntoFrames()
    {
        QFETCH(QByteArray, bitmap);
        QVERIFY(writeBytes(local("截图.bmp"), bitmap));
        QVERIFY(convert());
        const QImage frame = decodeWholeJpeg(local("截图5.jpg"));
        QVERIFY(!frame.isNull());
        const int w = frame.width() / 2;
        const int h = frame.height() / 2;
        const QImage expected = quadrants(frame.size());
        // Each rectangle is inset 10 pixels from its quadrant's edges, away from the JPEG blur at
        // colour borders.
        for (const QRect& quadrant :
            { QRect(10, 10, w - 20, h - 20), QRect(w + 10, h + 10, w - 20, h - 20),
                QRect(w + 10, 10, w - 20, h - 20), QRect(10, h + 10, w - 20, h - 20) })
            QVERIFY2(meanChannelDifference(frame, expected, quadrant) < 3.0,
                qPrintable(
                    QStringLiteral("quadrant at %1,%2").arg(quadrant.x()).arg(quadrant.y())));
        QCOMPARE(temporaryFiles(), QStringList());
    }

    void encodesAtTheGivenQuality()
    {
        QVERIFY(writeBytes(local("截图.bmp"), bmpFileOf(quadrants(QSize(64, 64)))));
        QVERIFY(convert());
        // The first luminance quantiser of the standard table (16) at quality 75 is 8.
        const QByteArray jpeg = readBytes(local("截图5.jpg"));
        // After the FF DB marker come two length bytes and a precision/table byte, so offset 5
        // holds the first quantiser. With the usual scaling, quality 75 gives a factor of 200 −
        // 150 = 50, and (16·50 + 50) / 100 = 8.
        const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
        QVERIFY(dqt > 0);
        QCOMPARE(int(quint8(jpeg[dqt + 5])), 8);
        QVERIFY(!isProgressiveJpeg(local("截图5.jpg")));
    }

    void honoursItsFlags()
    {
        QVERIFY(writeBytes(local("截图.bmp"), bmpFileOf(quadrants(QSize(64, 64)))));
        QVERIFY(convert(true, true, 96));
        QVERIFY(isProgressiveJpeg(local("截图5.jpg")));
        QVERIFY(!decodeWholeJpeg(local("截图5.jpg")).isNull());
        // The JFIF header is laid out as follows. Bytes 0–3 hold the start and APP0 markers and
        // 4–5 the length. Bytes 6–10 hold the identifier and 11–12 the version. Byte 13 is the
        // unit, where 1 means dots per inch. Bytes 14–17 hold the two densities, each 0x0060 = 96,
        // matching the dpi passed.
        const QByteArray jfif = readBytes(local("截图5.jpg")).left(18);
        QCOMPARE(jfif.mid(6, 5), QByteArray("JFIF\0", 5));
        QCOMPARE(jfif.mid(13, 5), QByteArray("\x01\x00\x60\x00\x60", 5));

        // With replace false, an existing frame makes the conversion fail and keeps its bytes.
        QVERIFY(writeBytes(local("截图5.jpg"), "kept"));
        QVERIFY(!convert(false, false));
        QCOMPARE(readBytes(local("截图5.jpg")), QByteArray("kept"));
    }

    void refusesWhatIsNoReadableBitmap_data()
    {
        QTest::addColumn<QByteArray>("bitmap");
        const QByteArray good = bmpFileOf(quadrants(QSize(64, 64)));
        QByteArray sixteenBits = good;
        // Offset 28 holds bits per pixel and offset 30 the compression code.
        sixteenBits[28] = 16;
        QByteArray compressed = good;
        compressed[30] = 1; // RLE8
        QByteArray huge = good;
        huge[18] = char(0xff);
        huge[19] = char(0xff); // width 65535 with the data of 64 pixels
        QTest::newRow("empty, as after a failed capture") << QByteArray();
        QTest::newRow("random bytes") << QByteArray("not a bitmap at all, just text");
        QTest::newRow("cut short") << good.left(good.size() / 2);
        QTest::newRow("header only") << good.left(54);
        QTest::newRow("16 bits per pixel") << sixteenBits;
        QTest::newRow("compressed") << compressed;
        QTest::newRow("larger than its data") << huge;
    }

    void refusesWhatIsNoReadableBitmap()
    {
        QFETCH(QByteArray, bitmap);
        // The old frame is written first so that each refusal can be shown to leave it untouched.
        QVERIFY(writeBytes(local("截图5.jpg"), "an older frame"));
        QVERIFY(writeBytes(local("截图.bmp"), bitmap));
        QVERIFY(!convert());
        // The old frame of that number is left whole.
        QCOMPARE(readBytes(local("截图5.jpg")), QByteArray("an older frame"));
        QCOMPARE(temporaryFiles(), QStringList());
    }

    void aMissingBitmapOrDirectoryMakesNoFrame()
    {
        // init left the folder without a bitmap, so this conversion must fail and create nothing.
        QVERIFY(!convert());
        QVERIFY(!QFile::exists(local("截图5.jpg")));
        TurboJpegConverter converter(m_files);
        QVERIFY(writeBytes(local("截图.bmp"), bmpFileOf(quadrants(QSize(64, 64)))));
        // The Missing folder has no directory under the home, so the write has nowhere to go.
        QVERIFY(!converter.convertImage(kBitmapRead, "D:\\Missing\\截图1.jpg", false, 75, true, 0));
    }

    void replacesAFrameUnderAnotherCase()
    {
        QVERIFY(writeBytes(local("截图5.JPG"), "old"));
        QVERIFY(writeBytes(local("截图.bmp"), bmpFileOf(quadrants(QSize(64, 64)))));
        QVERIFY(convert());
        // A single frame remains, under its existing upper-case name, rather than a second
        // lower-case file beside it.
        QCOMPARE(QDir(m_home.filePath("Ostrel")).entryList({ "*.jpg", "*.JPG" }),
            QStringList { "截图5.JPG" });
        QVERIFY(!decodeWholeJpeg(local("截图5.JPG")).isNull());
    }

    void aLeftoverTemporaryFileDoesNotMatter()
    {
        // What a process killed in the middle of a write leaves behind.
        QVERIFY(writeBytes(local(".lumetra-write.tmp"), QByteArray(100000, 'x')));
        QVERIFY(writeBytes(local("截图.bmp"), bmpFileOf(quadrants(QSize(64, 64)))));
        // The leftover shares the temporary prefix, so temporaryFiles() would list it; the test
        // checks only that conversion still succeeds.
        QVERIFY(convert());
        QVERIFY(!decodeWholeJpeg(local("截图5.jpg")).isNull());
    }

    // Two recorders on one folder (the menu entry clicked twice): every frame holds the whole of
    // one capture, of one or the other, and none is missing.
    void twoRecordersWriteWholeFrames()
    {
        constexpr int kFrames = 300;
        const QRgb colors[2] = { qRgb(230, 20, 20), qRgb(20, 20, 230) };
        // A helper program named by LUMETRA_FRAME_WRITER is given the home, a colour in hex
        // without alpha, and the frame count. Both writers start before either is awaited, so
        // their writes overlap.
        QProcess writers[2];
        for (int i = 0; i < 2; ++i)
            writers[i].start(qEnvironmentVariable("LUMETRA_FRAME_WRITER"),
                { m_home.path(), QString::number(colors[i] & 0xffffff, 16),
                    QString::number(kFrames) });
        for (QProcess& writer : writers) {
            QVERIFY(writer.waitForFinished(120000));
            QCOMPARE(writer.exitCode(), 0);
        }
        int whole = 0;
        for (int n = 1; n <= kFrames; ++n) {
            const QImage frame = decodeWholeJpeg(local(QStringLiteral("截图%1.jpg").arg(n)));
            QVERIFY2(!frame.isNull(), qPrintable(QStringLiteral("frame %1").arg(n)));
            const QRgb first = frame.pixel(0, 0);
            QVERIFY(colorsNear(first, colors[0], 8) || colorsNear(first, colors[1], 8));
            // The grid samples every 60 rows and 125 columns. Any sample more than 8 away from
            // pixel (0,0) means the frame mixes two captures.
            for (int y = 0; y < frame.height(); y += 60)
                for (int x = 0; x < frame.width(); x += 125)
                    QVERIFY2(colorsNear(frame.pixel(x, y), first, 8),
                        qPrintable(QStringLiteral("frame %1 mixes two captures").arg(n)));
            ++whole;
        }
        QCOMPARE(whole, kFrames);
        QCOMPARE(temporaryFiles(), QStringList());
    }

    void oneConverterServesManyFrames()
    {
        TurboJpegConverter converter(m_files);
        // The size changes and then returns, so one converter must handle differing sizes across
        // calls.
        const QSize sizes[] = { FrameStore::kFrameSize, QSize(64, 48), FrameStore::kFrameSize };
        int number = 1;
        for (const QSize size : sizes) {
            // Red is set to 10 × number, so a frame left over from an earlier call would show up
            // in the check below.
            QVERIFY(writeBytes(local("截图.bmp"), solidBmpFile(size, qRgb(10 * number, 100, 200))));
            const QString frame = QStringLiteral("D:\\Ostrel\\截图%1.jpg").arg(number);
            QVERIFY(converter.convertImage(kBitmapRead, frame, false, 75, true, 0));
            const QImage decoded = decodeWholeJpeg(local(QStringLiteral("截图%1.jpg").arg(number)));
            QCOMPARE(decoded.size(), size);
            const QRgb center = decoded.pixel(size.width() / 2, size.height() / 2);
            QVERIFY(qAbs(qRed(center) - 10 * number) <= 3);
            ++number;
        }
    }
};

QTEST_GUILESS_MAIN(TestConverter)
#include "tst_converter.moc"
