// The recorder's side of reading text: what changed on the screen, which regions go to the reader,
// what is stored, and a reader that crashes or hangs; and the real recorder's ticks feeding it
// while the disk is at its reserve. The reader here is this test's own program
// in a mode that answers at once (--fake-reader): the real one is tried in tst_text and end to end.
#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextStore.h"
#include "index/TextSearch.h"
#include "index/TextStore.h"
#include "platform/PlatformServices.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegConverter.h"
#include "platform/image/TurboJpegDecoder.h"
#include "recorder/RecorderWindow.h"
#include "text/ReaderProcess.h"
#include "text/ReaderProtocol.h"
#include "text/ScreenMirror.h"
#include "text/TextBackfill.h"
#include "text/TextFeed.h"

#include "Fakes.h"
#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMutex>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>
#include <vector>

namespace {

// Answers every request with a word for each cell of 100 x 20 pixels of the picture, named after
// the darkest grey in it and where it is, so the test sees what was read where; exits at the end
// of its input.
int fakeReader()
{
    constexpr int kCellWidth = 100;
    constexpr int kCellHeight = 20;
    while (const std::optional<ReadRequest> request = ReaderProtocol::readRequest(STDIN_FILENO)) {
        ReadReply reply;
        reply.id = request->id;
        const GreyPicture& picture = request->picture;
        for (int top = 0; top < picture.height; top += kCellHeight)
            for (int left = 0; left < picture.width; left += kCellWidth) {
                const QRect cell = QRect(left, top, kCellWidth, kCellHeight)
                                       .intersected(QRect(0, 0, picture.width, picture.height));
                int darkest = 255;
                for (int y = cell.top(); y <= cell.bottom(); ++y)
                    for (int x = cell.left(); x <= cell.right(); ++x)
                        darkest = std::min(darkest,
                            int(std::uint8_t(picture.pixels[qsizetype(y) * picture.width + x])));
                const QRect box = cell.translated(request->origin);
                reply.words.append(
                    { QStringLiteral("g%1@%2,%3").arg(darkest).arg(box.x()).arg(box.y()), box, 0 });
            }
        if (!ReaderProtocol::writeReply(STDOUT_FILENO, reply))
            return 1;
    }
    return 0;
}

// A screen of BGRX pixels that the test paints.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Screen(int w, int h, std::uint8_t grey)
        : width(w)
        , height(h)
        , pixels(std::size_t(w) * std::size_t(h) * 4, grey)
    {
    }
    void fill(const QRect& area, std::uint8_t grey)
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                for (int c = 0; c < 4; ++c)
                    pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4
                        + std::size_t(c)]
                        = grey;
    }
    ScreenPixels view(const QRect& changed) const
    {
        return { pixels.data(), width, height, std::ptrdiff_t(width) * 4, changed };
    }
    ScreenPixels view() const { return view(QRect(0, 0, width, height)); }
};

// Keeps what it is told to store.
class StoredTexts : public TextStore {
public:
    void recordText(const QString& runDirectory, const ScreenText& text) override
    {
        const QMutexLocker lock(&m_mutex);
        m_texts.append({ runDirectory, text });
    }
    std::optional<ScreenText> textAt(const QString&, qint32) override { return std::nullopt; }
    QList<FrameRange> unreadFrames(const QString&, qint32) override { return {}; }
    void forgetText(const QString&) override { }

    QList<std::pair<QString, ScreenText>> texts() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_texts;
    }

private:
    mutable QMutex m_mutex;
    QList<std::pair<QString, ScreenText>> m_texts;
};

TextFeed::Options fakeReaderOptions(std::chrono::milliseconds hangAfter = std::chrono::seconds(60))
{
    TextFeed::Options options;
    options.readerProgram = QCoreApplication::applicationFilePath();
    options.readerArguments = { QStringLiteral("--fake-reader") };
    options.frameSize = QSize(200, 100);
    options.hangAfter = hangAfter;
    options.firstRetry = std::chrono::milliseconds(50);
    options.lastRetry = std::chrono::milliseconds(200);
    return options;
}

const QString kRun = QStringLiteral("D:\\Ostrel\\截图");

} // namespace

class TestTextFeed : public QObject {
    Q_OBJECT

private slots:
    void mirrorFindsWhatReallyChanged_data()
    {
        QTest::addColumn<QRect>("reported");
        QTest::addColumn<QRect>("painted");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("nothing painted") << QRect(0, 0, 400, 200) << QRect() << QRect();
        QTest::newRow("a corner of a whole-screen report")
            << QRect(0, 0, 400, 200) << QRect(390, 190, 10, 10) << QRect(390, 190, 10, 10);
        QTest::newRow("inside a larger box")
            << QRect(100, 50, 200, 100) << QRect(120, 60, 5, 3) << QRect(120, 60, 5, 3);
        // What was painted outside the report is not looked at: the grabber vouches for the rest.
        QTest::newRow("outside the report")
            << QRect(0, 0, 50, 50) << QRect(300, 100, 10, 10) << QRect();
    }
    void mirrorFindsWhatReallyChanged()
    {
        QFETCH(QRect, reported);
        QFETCH(QRect, painted);
        QFETCH(QRect, expected);
        Screen screen(400, 200, 200);
        ScreenMirror mirror;
        QCOMPARE(mirror.update(screen.view()), QRect(0, 0, 400, 200));
        if (painted.isValid())
            screen.fill(painted, 20);
        QCOMPARE(mirror.update(screen.view(reported)), expected);
        // What changed inside the report is in the mirror now.
        if (expected.isValid())
            QCOMPARE(std::uint8_t(mirror.crop(expected).pixels[0]), std::uint8_t(20));
    }

    void aNewSizeIsAllNew()
    {
        ScreenMirror mirror;
        Screen small(100, 50, 10);
        Screen large(300, 120, 10);
        QCOMPARE(mirror.update(small.view()), QRect(0, 0, 100, 50));
        QCOMPARE(mirror.update(small.view()), QRect());
        QCOMPARE(mirror.update(large.view(QRect(0, 0, 1, 1))), QRect(0, 0, 300, 120));
        QCOMPARE(mirror.size(), QSize(300, 120));
    }

    // A still screen is read once; a change in a corner reads that corner, not the screen; the
    // stretch begins at the frame that showed it, in frame coordinates.
    void readsOnlyWhatChanged()
    {
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions());
        Screen screen(400, 400, 200);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        for (int frame = 2; frame < 6; ++frame)
            feed.pictureTaken(frame, 1000 + 300 * frame, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        QCOMPARE(feed.counts().reads, 1);
        QCOMPARE(feed.counts().pixelsRead, 400 * 400);

        screen.fill(QRect(360, 180, 30, 12), 40);
        feed.pictureTaken(6, 2800, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const TextFeed::Counts counts = feed.counts();
        QCOMPARE(counts.reads, 2);
        // The line of text it is on, and no more.
        const qint64 corner = counts.pixelsRead - 400 * 400;
        QVERIFY2(corner >= 400 * 20 && corner <= 400 * 60, QByteArray::number(corner));

        const auto texts = store.texts();
        QCOMPARE(texts.size(), 2);
        QCOMPARE(texts[0].first, kRun);
        QCOMPARE(texts[0].second.firstFrame, 1);
        QCOMPARE(texts[0].second.capturedMs, 1000);
        QVERIFY(texts[0].second.content.startsWith(QStringLiteral("g200@0,0 g200@100,0")));
        QCOMPARE(texts[0].second.words.size(), 4 * 20);
        // 100 x 20 screen pixels are 50 x 5 of the 200 x 100 frame.
        QCOMPARE(texts[0].second.words.value(0).box, QRect(0, 0, 50, 5));
        // The corner's word joins the known text of the rest of the screen.
        QCOMPARE(texts[1].second.firstFrame, 6);
        QCOMPARE(texts[1].second.capturedMs, 2800);
        QVERIFY2(texts[1].second.content.contains(QStringLiteral("g40@")),
            qPrintable(texts[1].second.content));
    }

    // The reader killed or hanging: the pictures handed over meanwhile cost the recorder nothing
    // more, and what changed is read once a new reader is back.
    void aReaderThatDiesOrHangsIsReplaced_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("hangs") << int(SIGSTOP);
    }
    void aReaderThatDiesOrHangsIsReplaced()
    {
        QFETCH(int, signal);
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions(std::chrono::milliseconds(500)));
        Screen screen(400, 200, 200);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const pid_t first = feed.readerPid();
        QVERIFY(first > 0);
        ::kill(first, signal);

        screen.fill(QRect(0, 0, 50, 20), 90);
        feed.pictureTaken(2, 1300, screen.view());
        screen.fill(QRect(300, 150, 50, 20), 60);
        feed.pictureTaken(3, 1600, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(30)));
        QVERIFY(feed.readerPid() != first);
        QCOMPARE(feed.counts().failures, 1);
        const auto texts = store.texts();
        QVERIFY(!texts.isEmpty());
        const ScreenText& last = texts.last().second;
        QCOMPARE(last.firstFrame, 3);
        QVERIFY2(last.content.contains(QStringLiteral("g90@"))
                && last.content.contains(QStringLiteral("g60@")),
            qPrintable(last.content));
    }

    // No recording and nothing to read: the reader's memory goes back.
    void theReaderEndsWhenRecordingStops()
    {
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions());
        Screen screen(100, 50, 200);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        QVERIFY(feed.readerPid() > 0);
        feed.recordingStopped();
        QTRY_COMPARE(feed.readerPid(), pid_t(0));
    }

    // While the disk is at its reserve, a tick with a new picture holds the frame before it; the
    // screen is read all the same, and its text is stored for the held frames that saw it, not the
    // text of the picture they hold. The recorder, the feed and the text's index are the real
    // ones; the frames' index is kept in memory (the real one holds its database between ticks
    // that come 300 ms apart, not back to back as here).
    void heldFramesHaveTheTextOfTheScreen()
    {
        QTemporaryDir home;
        const PathMapping paths(home.path());
        LocalFileSystem localFiles(paths);
        ReserveFileSystem files(localFiles);
        LocalFileFinder finder(paths);
        TurboJpegConverter converter(files);
        TurboJpegDecoder decoder;
        FakeScreenGrabber grabber;
        MemoryFrameIndex index;
        RecordingNotifier notifier;
        NoEarlierRuns earlierRuns;
        NoKeptRuns runs;
        SqliteTextStore store(files);
        TextFeed feed(store, fakeReaderOptions());
        NoTextSearch search;
        AppState state;
        RecorderWindow recorder(state,
            { grabber, converter, files, finder, decoder, index, notifier, earlierRuns, runs, feed,
                search });

        // The screen's first cell is darker at each change: the reader names its word so.
        Screen screen(200, 100, 255);
        const QByteArray picture = solidBmpFile(FrameStore::kFrameSize, qRgb(90, 90, 200));
        const auto tick = [&](std::optional<std::uint8_t> firstCell) {
            if (firstCell) {
                screen.fill(QRect(0, 0, 100, 20), *firstCell);
                grabber.nextCapture = ScreenCapture::newPicture(picture, screen.view());
            } else {
                grabber.nextCapture = ScreenCapture::samePicture(picture);
            }
            recorder.captureFrame();
            QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        };
        recorder.toggleRecording();
        tick(120); // 1
        files.atReserve = true;
        tick(60); // 2, held
        tick(std::nullopt); // 3, held, the same screen
        tick(30); // 4, held
        files.atReserve = false;
        tick(std::nullopt); // 5, the same screen, written at last

        const QString expected[] = { "g120@0,0", "g60@0,0", "g60@0,0", "g30@0,0", "g30@0,0" };
        for (qint32 n = 1; n <= 5; ++n) {
            const std::optional<FrameRecord> frame = index.frame(n);
            QVERIFY(frame);
            QCOMPARE(frame->kind, n == 1 || n == 5 ? FrameKind::NewPicture : FrameKind::Held);
            const std::optional<ScreenText> text = store.textAt(FrameStore::frameDirectory, n);
            QVERIFY(text);
            QVERIFY2(text->content.startsWith(expected[n - 1] + QLatin1Char(' ')),
                qPrintable(QStringLiteral("%1: %2").arg(n).arg(text->content)));
        }
        QCOMPARE(store.textAt(FrameStore::frameDirectory, 4)->firstFrame, 4);
        recorder.toggleRecording();
    }

    // Frames recorded without text are read from the newest back, a picture standing for up to
    // a hundred frames after it, and the frames the live reading covered are left alone; a
    // stretch read so is dated by the index's capture time of its first frame, not its file's.
    void framesWithoutTextAreReadNewestFirst()
    {
        QTemporaryDir home;
        const PathMapping paths(home.path());
        LocalFileSystem files(paths);
        LocalFileFinder finder(paths);
        TurboJpegDecoder decoder;
        SqliteTextStore store(files);
        NoKeptRuns runs;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Ostrel")));
        // Frames 1 to 260, grey levels by the frame's tens, so each picture tells which it was.
        for (int n = 1; n <= 260; ++n)
            QVERIFY(writeBytes(home.path() + QStringLiteral("/Ostrel/截图%1.jpg").arg(n),
                encodeJpeg(
                    solidImage(FrameStore::kFrameSize, qRgb(n / 10 * 9, n / 10 * 9, n / 10 * 9)),
                    90)));
        // Captured a day before the files were last written (copied, say).
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch() - 86'400'000;
        SqliteFrameIndex index(files);
        {
            const OpenIndex open(index);
            index.beginRecording(startMs);
            for (int n = 1; n <= 260; ++n) {
                const std::optional<FileInfo> file
                    = files.fileInfo(FrameStore::framePath(FrameStore::frameDirectory, n));
                QVERIFY(file);
                index.recordFrame(n,
                    { startMs + n * 300LL, FrameKind::NewPicture, file->inode, file->size,
                        file->modifiedNs });
            }
        }
        // The live reading covered 201 to 230.
        store.recordText(FrameStore::frameDirectory, { 201, 230, 1, QStringLiteral("live"), {} });

        TextBackfill backfill({ store, files, finder, decoder, runs, index });
        ReaderProcess reader(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--fake-reader") });
        QList<FrameRange> read;
        while (const std::optional<TextBackfill::Step> step = backfill.next()) {
            QVERIFY(step->remaining > 0);
            QCOMPARE(step->runDirectory, FrameStore::frameDirectory);
            QVERIFY(backfill.read(*step, reader));
            read.append(step->frames);
            QVERIFY(read.size() < 10);
        }
        const QList<FrameRange> expected { { 231, 260 }, { 101, 200 }, { 1, 100 } };
        QCOMPARE(read, expected);
        for (const FrameRange& range : expected) {
            const std::optional<ScreenText> text
                = store.textAt(FrameStore::frameDirectory, range.last);
            QVERIFY(text);
            QCOMPARE(text->firstFrame, range.first);
            QCOMPARE(text->lastFrame, range.last);
            QCOMPARE(text->capturedMs, startMs + range.first * 300LL);
            // The picture read was the stretch's first frame.
            const int grey = range.first / 10 * 9;
            QVERIFY2(text->content.startsWith(QStringLiteral("g%1@").arg(grey))
                    || text->content.startsWith(QStringLiteral("g%1@").arg(grey + 1))
                    || text->content.startsWith(QStringLiteral("g%1@").arg(grey - 1)),
                qPrintable(text->content));
        }
        QCOMPARE(store.textAt(FrameStore::frameDirectory, 215)->content, QStringLiteral("live"));
    }
};

int main(int argc, char* argv[])
{
    if (argc == 2 && QByteArray(argv[1]) == "--fake-reader")
        return fakeReader();
    // Widgets, for the recorder's window.
    QApplication application(argc, argv);
    TestTextFeed test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_textfeed.moc"
