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
#include "text/TextPresence.h"
#include "text/TextReaderMain.h"

#include "Fakes.h"
#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Answers every request with a word for each cell of 100 x 20 pixels of the picture but the white
// ones, named after
// the darkest grey in it and where it is, so the test sees what was read where; exits at the end
// of its input, or after idleExit without a request, as the real one does after a minute.
int fakeReader(std::chrono::milliseconds idleExit)
{
    constexpr int kCellWidth = 100;
    constexpr int kCellHeight = 20;
    for (;;) {
        if (!ReaderProtocol::waitForRequest(STDIN_FILENO, idleExit))
            return kReaderIdleStatus;
        const std::optional<ReadRequest> request = ReaderProtocol::readRequest(STDIN_FILENO);
        if (!request)
            break;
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
                // A blank cell has no words.
                if (darkest >= 250)
                    continue;
                const QRect box = cell.translated(request->origin);
                reply.words.append(
                    { QStringLiteral("g%1@%2,%3").arg(darkest).arg(box.x()).arg(box.y()), box, 0 });
            }
        if (!ReaderProtocol::writeReply(STDOUT_FILENO, reply))
            return 1;
    }
    return 0;
}

// A screen of BGRX pixels that the test paints: "text" in a grey, strokes of it two pixels wide
// every five on white, which the reader names by that grey; or plain, which holds no text.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    Screen(int w, int h, std::uint8_t grey)
        : width(w)
        , height(h)
        , pixels(std::size_t(w) * std::size_t(h) * 4, 255)
    {
        fill(QRect(0, 0, w, h), grey);
    }
    void fill(const QRect& area, std::uint8_t grey)
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                set(x, y, x % 5 < 2 ? grey : 255);
    }
    void plain(const QRect& area, std::uint8_t grey)
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                set(x, y, grey);
    }
    void set(int x, int y, std::uint8_t grey)
    {
        for (int c = 0; c < 4; ++c)
            pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + std::size_t(c)]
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

TextFeed::Options fakeReaderOptions(std::chrono::milliseconds hangAfter = std::chrono::seconds(60),
    std::chrono::milliseconds idleExit = std::chrono::seconds(60))
{
    TextFeed::Options options;
    options.readerProgram = QCoreApplication::applicationFilePath();
    options.readerArguments
        = { QStringLiteral("--fake-reader"), QString::number(qint64(idleExit.count())) };
    options.readEvery = std::chrono::milliseconds(100);
    options.busyReadEvery = std::chrono::milliseconds(1000);
    // Read at once: what a place settles to is tried apart.
    options.settleAfter = {};
    options.frameSize = QSize(200, 100);
    options.hangAfter = hangAfter;
    options.firstRetry = std::chrono::milliseconds(50);
    options.lastRetry = std::chrono::milliseconds(200);
    return options;
}

const QString kRun = QStringLiteral("D:\\Ostrel\\截图");

// The files this process holds open in directory: the spool's, which has no name there.
QList<QFileInfo> openFilesIn(const QString& directory)
{
    QList<QFileInfo> open;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString target = QFileInfo(descriptors.filePath(fd)).symLinkTarget();
        if (target.startsWith(directory + QLatin1Char('/')))
            open.append(QFileInfo(descriptors.filePath(fd)));
    }
    return open;
}

QRect united(const std::vector<QRect>& boxes)
{
    QRect all;
    for (const QRect& box : boxes)
        all |= box;
    return all;
}

} // namespace

class TestTextFeed : public QObject {
    Q_OBJECT

private slots:
    void mirrorFindsWhatReallyChanged_data()
    {
        QTest::addColumn<QRect>("reported");
        QTest::addColumn<QList<QRect>>("parts");
        QTest::addColumn<QRect>("painted");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("nothing painted")
            << QRect(0, 0, 400, 200) << QList<QRect>() << QRect() << QRect();
        QTest::newRow("a corner of a whole-screen report")
            << QRect(0, 0, 400, 200) << QList<QRect>() << QRect(390, 190, 10, 10)
            << QRect(390, 190, 10, 10);
        QTest::newRow("inside a larger box") << QRect(100, 50, 200, 100) << QList<QRect>()
                                             << QRect(120, 60, 5, 3) << QRect(120, 60, 5, 3);
        // What was painted outside the report is not looked at: the grabber vouches for the rest.
        QTest::newRow("outside the report")
            << QRect(0, 0, 50, 50) << QList<QRect>() << QRect(300, 100, 10, 10) << QRect();
        // A box of two parts: what lies between them is not looked at either.
        const QList<QRect> corners { QRect(0, 0, 20, 20), QRect(380, 180, 20, 20) };
        QTest::newRow("in a part")
            << QRect(0, 0, 400, 200) << corners << QRect(385, 185, 4, 4) << QRect(385, 185, 4, 4);
        QTest::newRow("between the parts")
            << QRect(0, 0, 400, 200) << corners << QRect(200, 100, 4, 4) << QRect();
    }
    void mirrorFindsWhatReallyChanged()
    {
        QFETCH(QRect, reported);
        QFETCH(QList<QRect>, parts);
        QFETCH(QRect, painted);
        QFETCH(QRect, expected);
        Screen screen(400, 200, 200);
        ScreenMirror mirror;
        QCOMPARE(united(mirror.update(screen.view())), QRect(0, 0, 400, 200));
        if (painted.isValid())
            screen.plain(painted, 20);
        ScreenPixels view = screen.view(reported);
        for (const QRect& part : parts)
            view.changedParts[std::size_t(view.changedPartCount++)] = part;
        const std::vector<QRect> changed = mirror.update(view);
        QCOMPARE(united(changed), expected);
        // One box for each tile that changed, inside it.
        for (const QRect& box : changed)
            QCOMPARE(box.left() / ScreenMirror::kTileWidth, box.right() / ScreenMirror::kTileWidth);
        // What changed inside the report is in the mirror now.
        if (expected.isValid())
            QCOMPARE(std::uint8_t(mirror.crop(expected).pixels[0]), std::uint8_t(20));
    }

    void aNewSizeIsAllNew()
    {
        ScreenMirror mirror;
        Screen small(100, 50, 10);
        Screen large(300, 120, 10);
        QCOMPARE(united(mirror.update(small.view())), QRect(0, 0, 100, 50));
        QCOMPARE(united(mirror.update(small.view())), QRect());
        QCOMPARE(united(mirror.update(large.view(QRect(0, 0, 1, 1)))), QRect(0, 0, 300, 120));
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
        ScreenPixels first = screen.view();
        first.activeWindow = { QStringLiteral("Firefox"), QStringLiteral("新闻") };
        feed.pictureTaken(1, 1000, first);
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        // The window that had the keyboard changes at frame 3 and at frame 6: the corner's
        // stretch from frame 6 has the window of its own frame.
        for (int frame = 2; frame < 6; ++frame) {
            ScreenPixels still = screen.view();
            still.activeWindow
                = frame < 3 ? first.activeWindow : ActiveWindow { QStringLiteral("okular"), {} };
            feed.pictureTaken(frame, 1000 + 300 * frame, still);
        }
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        QCOMPARE(feed.counts().reads, 1);
        QCOMPARE(feed.counts().pixelsRead, 400 * 400);

        screen.fill(QRect(360, 180, 30, 12), 40);
        ScreenPixels changed = screen.view();
        changed.activeWindow = { QStringLiteral("xterm"), QStringLiteral("~") };
        feed.pictureTaken(6, 2800, changed);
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
        QCOMPARE(texts[0].second.app, QStringLiteral("Firefox"));
        QCOMPARE(texts[0].second.windowTitle, QStringLiteral("新闻"));
        QVERIFY(texts[0].second.content.startsWith(QStringLiteral("g200@0,0 g200@100,0")));
        QCOMPARE(texts[0].second.words.size(), 4 * 20);
        // 100 x 20 screen pixels are 50 x 5 of the 200 x 100 frame.
        QCOMPARE(texts[0].second.words.value(0).box, QRect(0, 0, 50, 5));
        // The corner's word joins the known text of the rest of the screen.
        QCOMPARE(texts[1].second.firstFrame, 6);
        QCOMPARE(texts[1].second.capturedMs, 2800);
        QCOMPARE(texts[1].second.app, QStringLiteral("xterm"));
        QCOMPARE(texts[1].second.windowTitle, QStringLiteral("~"));
        QVERIFY2(texts[1].second.content.contains(QStringLiteral("g40@")),
            qPrintable(texts[1].second.content));
    }

    // A window switched to and back: the picture read before is not sent again, and the screen's
    // text is what the reader read from it then.
    void aPictureReadLatelyIsNotReadAgain()
    {
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions());
        Screen screen(400, 200, 200);
        const QRect window(0, 0, 300, 200);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        for (const int grey : { 70, 140, 70, 140 }) {
            screen.fill(window, std::uint8_t(grey));
            const qint32 frame = qint32(store.texts().size()) + 1;
            feed.pictureTaken(frame, 1000 + 300 * frame, screen.view(window));
            QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        }
        const TextFeed::Counts counts = feed.counts();
        QCOMPARE(counts.reads, 3);
        QCOMPARE(counts.readBefore, 2);
        const auto texts = store.texts();
        QCOMPARE(texts.size(), 5);
        for (qsizetype i = 1; i < texts.size(); ++i) {
            QCOMPARE(texts.at(i).second.words, texts.at(i % 2 == 1 ? 1 : 2).second.words);
            QVERIFY2(texts.at(i).second.content.startsWith(
                         QStringLiteral("g%1@0,0 ").arg(i % 2 == 1 ? 70 : 140)),
                qPrintable(texts.at(i).second.content));
        }
    }

    // Two changes far apart on one line of text: the line is read once.
    void aLineChangedInTwoPlacesIsReadOnce()
    {
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions());
        Screen screen(400, 200, 200);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const QRect left(10, 44, 6, 6);
        const QRect right(330, 44, 6, 6);
        screen.plain(left, 30);
        screen.plain(right, 30);
        ScreenPixels view = screen.view(left | right);
        view.changedParts[0] = left;
        view.changedParts[1] = right;
        view.changedPartCount = 2;
        feed.pictureTaken(2, 1300, view);
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const TextFeed::Counts counts = feed.counts();
        QCOMPARE(counts.reads, 2);
        const qint64 line = counts.pixelsRead - 400 * 200;
        // The line, and those its margin touches.
        QVERIFY2(line >= 400 * 20 && line <= 400 * 60, QByteArray::number(line));
        QVERIFY(store.texts().last().second.content.contains(QStringLiteral("g30@0,40")));
        QVERIFY(store.texts().last().second.content.contains(QStringLiteral("g30@300,40")));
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

    // The reader stopped (SIGSTOP: a machine too busy for it) while eight screens pass, each with
    // its own words: they wait in the spool's file beside the run's index (but for the first, which
    // the reader was sent), private and within its
    // bound, and once the reader goes on, every one is read, in order, and stored from the frame
    // that showed it; the file is gone after.
    void noScreenIsSkippedWhileTheReaderIsBehind()
    {
        QTemporaryDir home;
        const PathMapping paths(home.path());
        LocalFileSystem files(paths);
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Ostrel")));
        StoredTexts store;
        TextFeed::Options options = fakeReaderOptions();
        options.files = &files;
        options.memoryBytes = 0; // all of it in the file
        constexpr qint64 kBound = 256 << 10;
        options.spoolBytes = kBound;
        TextFeed feed(store, options);
        const QString spoolDirectory
            = paths.localPath(FrameStore::indexDirectoryOf(FrameStore::frameDirectory));
        // Unlike every screen after it: none of those is a picture read before.
        Screen screen(400, 200, 10);
        feed.recordingStarted(FrameStore::frameDirectory);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const pid_t reader = feed.readerPid();
        QVERIFY(reader > 0);
        QCOMPARE(::kill(reader, SIGSTOP), 0);

        qint64 largest = 0;
        for (int shown = 1; shown <= 8; ++shown) {
            screen.fill(QRect(0, 0, 400, 200), std::uint8_t(20 * shown));
            feed.pictureTaken(10 * shown, 1000 + 4000 * shown, screen.view());
            QTRY_COMPARE_WITH_TIMEOUT(feed.counts().cut, 1 + shown, 10000);
            // The first is being read, or waits for the reader to take it.
            const QList<QFileInfo> spool = openFilesIn(spoolDirectory);
            if (shown == 1)
                continue;
            QCOMPARE(spool.size(), 1);
            QCOMPARE(spool.first().permissions() & 0x7777,
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            largest = std::max(largest, spool.first().size());
        }
        QCOMPARE(feed.counts().reads, 1);
        QVERIFY2(largest > 0 && largest <= kBound, QByteArray::number(largest));
        // Nothing of it shows in the folder.
        QVERIFY(
            QDir(spoolDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

        QCOMPARE(::kill(reader, SIGCONT), 0);
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(30)));
        QCOMPARE(feed.counts().failures, 0);
        QCOMPARE(feed.counts().reads, 9);
        const auto texts = store.texts();
        QCOMPARE(texts.size(), 9);
        for (int shown = 1; shown <= 8; ++shown) {
            const ScreenText& text = texts.at(shown).second;
            QCOMPARE(text.firstFrame, 10 * shown);
            QCOMPARE(text.capturedMs, 1000 + 4000 * shown);
            QVERIFY2(text.content.startsWith(QStringLiteral("g%1@0,0 ").arg(20 * shown)),
                qPrintable(text.content));
        }
        QVERIFY(openFilesIn(spoolDirectory).isEmpty());
        const TextFeed::Counts counts = feed.counts();
        QCOMPARE(counts.spoolBound, kBound);
        QVERIFY(counts.mostSpoolBytes > 0 && counts.mostSpoolBytes <= kBound);
        QVERIFY2(counts.mostWaiting >= 7, QByteArray::number(counts.mostWaiting));
    }

    // A spool with room for three screens while the reader is stopped and eight pass: it stays
    // within its bound by merging the oldest waiting screens, each into the next picture of its
    // place, dated from the first; once the reader goes on, the newest are read as they were, in
    // order, and the spool is gone. In the file beside the index, and in memory where there is no
    // file.
    void aFullSpoolMergesTheOldest_data()
    {
        QTest::addColumn<bool>("inFile");
        QTest::newRow("in the file") << true;
        QTest::newRow("in memory") << false;
    }
    void aFullSpoolMergesTheOldest()
    {
        QFETCH(bool, inFile);
        QTemporaryDir home;
        const PathMapping paths(home.path());
        LocalFileSystem files(paths);
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Ostrel")));
        const QString spoolDirectory
            = paths.localPath(FrameStore::indexDirectoryOf(FrameStore::frameDirectory));
        // Unlike every screen after it: none of those is a picture read before.
        Screen screen(400, 200, 10);
        // A screen's region as the spool keeps it: its compressed grey pixels and a few fields.
        QByteArray grey;
        for (std::size_t i = 0; i < screen.pixels.size(); i += 4)
            grey += char(screen.pixels[i]);
        const qint64 screenBytes = qCompress(grey, 1).size();
        const qint64 bound = 3 * (screenBytes + 200);
        StoredTexts store;
        TextFeed::Options options = fakeReaderOptions();
        options.files = inFile ? &files : nullptr;
        options.memoryBytes = inFile ? 0 : 3 * screenBytes + 100;
        options.spoolBytes = bound;
        TextFeed feed(store, options);
        feed.recordingStarted(FrameStore::frameDirectory);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const pid_t reader = feed.readerPid();
        QVERIFY(reader > 0);
        QCOMPARE(::kill(reader, SIGSTOP), 0);
        qint64 mostDisk = 0;
        for (int shown = 1; shown <= 8; ++shown) {
            screen.fill(QRect(0, 0, 400, 200), std::uint8_t(20 * shown));
            feed.pictureTaken(10 * shown, 1000 + 4000 * shown, screen.view());
            // Every screen finds room: none waits in the mirror for a newer one.
            QTRY_COMPARE_WITH_TIMEOUT(feed.counts().cut, 1 + shown, 10000);
            for (const QFileInfo& spool : openFilesIn(spoolDirectory)) {
                struct stat file { };
                QCOMPARE(::stat(QFile::encodeName(spool.filePath()).constData(), &file), 0);
                QCOMPARE(file.st_mode & 0777, mode_t(0600));
                mostDisk = std::max(mostDisk, qint64(file.st_blocks) * 512);
            }
        }
        const TextFeed::Counts stopped = feed.counts();
        // The first was sent to the reader; of the seven after it, four were merged.
        QCOMPARE(stopped.reads, 1);
        QVERIFY2(stopped.merged >= 4, QByteArray::number(stopped.merged));
        QVERIFY(!inFile || (stopped.mostSpoolBytes > 0 && stopped.mostSpoolBytes <= bound));
        // The disk the file took, in whole blocks, is within the bound but for the last block.
        QVERIFY2(mostDisk <= bound + 4096, QByteArray::number(mostDisk));
        QCOMPARE(::kill(reader, SIGCONT), 0);
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(30)));
        QCOMPARE(feed.counts().failures, 0);

        const auto texts = store.texts();
        QCOMPARE(texts.size(), 9 - stopped.merged);
        for (qsizetype i = 1; i < texts.size(); ++i)
            QVERIFY(texts.at(i).second.firstFrame > texts.at(i - 1).second.firstFrame);
        // The oldest waiting screen is dated from its own frame and shows a later picture of the
        // place; the newest were read as they were shown.
        QCOMPARE(texts.at(1).second.firstFrame, 10);
        const ScreenText& merged = texts.at(2).second;
        QCOMPARE(merged.firstFrame, 20);
        QCOMPARE(merged.capturedMs, 1000 + 4000 * 2);
        QVERIFY2(
            !merged.content.startsWith(QStringLiteral("g40@0,0 ")), qPrintable(merged.content));
        for (qsizetype i = 3; i < texts.size(); ++i) {
            const ScreenText& text = texts.at(i).second;
            QVERIFY2(text.content.startsWith(QStringLiteral("g%1@0,0 ").arg(2 * text.firstFrame)),
                qPrintable(text.content));
        }
        QCOMPARE(texts.last().second.firstFrame, 80);
        QVERIFY(openFilesIn(spoolDirectory).isEmpty());
    }

    // A page scrolled at every tick for a while is read once, where it stops, and dated from the
    // frame that showed it so; one that never stops is read busyReadEvery after it began.
    void aPlaceIsReadWhereItStops()
    {
        StoredTexts store;
        TextFeed::Options options = fakeReaderOptions();
        options.settleAfter = std::chrono::milliseconds(400);
        options.busyReadEvery = std::chrono::milliseconds(3000);
        TextFeed feed(store, options);
        Screen screen(400, 200, 200);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const QRect page(0, 0, 400, 100);
        qint32 frame = 1;
        // 1.5 s of steps 100 ms apart, each a new picture of the page.
        for (int step = 1; step <= 15; ++step) {
            screen.fill(page, std::uint8_t(10 + 5 * step));
            ++frame;
            feed.pictureTaken(frame, 1000 + 100 * frame, screen.view(page));
            QTest::qWait(100);
        }
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        QCOMPARE(feed.counts().reads + feed.counts().readBefore, 2);
        const ScreenText stopped = store.texts().last().second;
        QCOMPARE(stopped.firstFrame, frame);
        QVERIFY2(
            stopped.content.startsWith(QStringLiteral("g85@0,0 ")), qPrintable(stopped.content));

        // Never still: read 3 s after it began, not at every step, nor never.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3600) {
            screen.fill(page, std::uint8_t(frame % 2 == 0 ? 30 : 60));
            ++frame;
            feed.pictureTaken(frame, 1000 + 100 * frame, screen.view(page));
            QTest::qWait(100);
        }
        const int reads = feed.counts().reads + feed.counts().readBefore - 2;
        QVERIFY2(reads == 1, QByteArray::number(reads));
    }

    // A place that changes at every tick (a video) is read at most every busyReadEvery once it is
    // seen to; a line of text beside it that changes once is read at once all the same.
    void aPlaceChangingAtEveryTickIsReadSeldom()
    {
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions());
        Screen screen(400, 200, 120);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const QRect video(300, 100, 100, 100);
        QElapsedTimer clock;
        clock.start();
        qint32 frame = 1;
        // 4 s of ticks 50 ms apart: 80 changes of the video.
        while (clock.elapsed() < 4000) {
            ++frame;
            screen.fill(video, std::uint8_t(frame % 2 == 0 ? 30 : 60));
            if (frame == 40)
                screen.fill(QRect(0, 0, 100, 20), 10);
            feed.pictureTaken(frame, 1000 + 50 * frame, screen.view(video | QRect(0, 0, 100, 20)));
            QTest::qWait(50);
        }
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        // Twice at 100 ms, then at 1 s, and the line once: some 6, not 80 (a picture of the
        // video read before is not sent again, but counts).
        const int reads = feed.counts().reads + feed.counts().readBefore - 1;
        QVERIFY2(reads >= 4 && reads <= 12, QByteArray::number(reads));
        bool lineRead = false;
        for (const auto& [run, text] : store.texts())
            if (text.content.startsWith(QStringLiteral("g10@0,0")))
                lineRead = lineRead || text.firstFrame == 40;
        QVERIFY(lineRead);

        // The video's last picture, left out of the mirror while it was busy, is copied with the
        // next picture after its time has come, and stored from the frame that showed it.
        const qint32 last = ++frame;
        screen.fill(video, 5);
        feed.pictureTaken(last, 1000 + 50 * last, screen.view(video));
        QTest::qWait(1200);
        screen.fill(QRect(0, 40, 100, 20), 15);
        feed.pictureTaken(last + 1, 1000 + 50 * last + 1200, screen.view(QRect(0, 40, 100, 20)));
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        bool lastRead = false;
        for (const auto& [run, text] : store.texts())
            lastRead = lastRead || (text.firstFrame == last && text.content.contains(u"g5@"));
        QVERIFY(lastRead);
        QVERIFY(store.texts().last().second.content.contains(u"g15@"));
    }

    // A place whose text went away (a plain background now) is not sent to the reader: its words
    // are just gone from the screen's text.
    void aPlaceWithoutTextIsNotSent()
    {
        StoredTexts store;
        TextFeed feed(store, fakeReaderOptions());
        Screen screen(400, 200, 80);
        screen.plain(QRect(0, 60, 400, 140), 255);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        screen.fill(QRect(0, 140, 400, 20), 40);
        feed.pictureTaken(2, 1300, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        QCOMPARE(feed.counts().reads, 2);
        QVERIFY(store.texts().last().second.content.contains(QStringLiteral("g40@")));

        screen.plain(QRect(0, 140, 400, 20), 255);
        feed.pictureTaken(3, 1600, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const TextFeed::Counts counts = feed.counts();
        QCOMPARE(counts.reads, 2);
        QCOMPARE(counts.withoutText, 1);
        const auto texts = store.texts();
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts.last().second.firstFrame, 3);
        QCOMPARE(texts.last().second.words.size(), 3 * 4);
        QVERIFY(!texts.last().second.content.contains(QStringLiteral("g40@")));
    }

    // The test that spares the reader plain regions, on small UI text as it is drawn: pale, thin
    // and 11-12 px, Latin and Chinese, in two fonts, light and dark; and on what holds none.
    void textIsToldFromPlainRegions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("font");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<QRgb>("ink");
        QTest::addColumn<QRgb>("paper");
        QTest::addColumn<bool>("expected");
        const QRgb white = qRgb(255, 255, 255);
        const QRgb dark = qRgb(36, 38, 44);
        QTest::newRow("11 px grey on white")
            << "File"
            << "DejaVu Sans" << 11 << qRgb(140, 140, 140) << white << true;
        QTest::newRow("12 px pale placeholder")
            << "Search"
            << "DejaVu Sans" << 12 << qRgb(185, 185, 185) << white << true;
        QTest::newRow("12 px dark theme")
            << "Edit"
            << "DejaVu Sans" << 12 << qRgb(170, 170, 175) << dark << true;
        QTest::newRow("12 px Chinese, Noto")
            << "文件"
            << "Noto Sans CJK SC" << 12 << qRgb(90, 90, 90) << white << true;
        QTest::newRow("12 px Chinese, WenQuanYi")
            << "设置"
            << "WenQuanYi Micro Hei" << 12 << qRgb(150, 150, 150) << white << true;
        QTest::newRow("one letter") << "i"
                                    << "DejaVu Sans" << 12 << qRgb(30, 30, 30) << white << true;
        QTest::newRow("plain") << ""
                               << "DejaVu Sans" << 12 << white << qRgb(240, 240, 240) << false;
        QTest::newRow("plain dark") << ""
                                    << "DejaVu Sans" << 12 << white << dark << false;
    }
    void textIsToldFromPlainRegions()
    {
        QFETCH(QString, text);
        QFETCH(QString, font);
        QFETCH(int, pixelSize);
        QFETCH(QRgb, ink);
        QFETCH(QRgb, paper);
        QFETCH(bool, expected);
        QImage image(160, 32, QImage::Format_Grayscale8);
        image.fill(paper);
        {
            QPainter painter(&image);
            QFont face(font);
            face.setPixelSize(pixelSize);
            painter.setFont(face);
            painter.setPen(QColor(ink));
            painter.drawText(QPoint(8, 22), text);
        }
        GreyPicture picture { image.width(), image.height(), {} };
        for (int y = 0; y < image.height(); ++y)
            picture.pixels
                += QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), image.width());
        QCOMPARE(TextPresence::mayHoldText(picture), expected);
        // A smooth gradient holds none either.
        if (!expected) {
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    picture.pixels[y * picture.width + x] = char(std::uint8_t(x * 255 / 160));
            QVERIFY(!TextPresence::mayHoldText(picture));
        }
    }

    // A reader left without work exits (as the real one does after a minute), and the next
    // picture starts another at once: no failure, no pause.
    void anIdleReaderExitsAndIsStartedAgain()
    {
        StoredTexts store;
        TextFeed::Options options
            = fakeReaderOptions(std::chrono::seconds(60), std::chrono::milliseconds(300));
        // Were its exit taken for a failure, the next read would wait this long.
        options.firstRetry = std::chrono::seconds(120);
        TextFeed feed(store, options);
        Screen screen(400, 200, 90);
        feed.recordingStarted(kRun);
        feed.pictureTaken(1, 1000, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(20)));
        const pid_t first = feed.readerPid();
        QVERIFY(first > 0);
        // Gone, and reaped: no zombie left.
        QTRY_COMPARE_WITH_TIMEOUT(feed.readerPid(), pid_t(0), 5000);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(first)));

        screen.fill(QRect(0, 0, 100, 20), 40);
        feed.pictureTaken(2, 1300, screen.view());
        QVERIFY(feed.waitUntilRead(std::chrono::seconds(10)));
        QCOMPARE(feed.counts().failures, 0);
        QCOMPARE(feed.counts().reads, 2);
        QVERIFY(store.texts().last().second.content.startsWith(QStringLiteral("g40@0,0")));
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
            QVERIFY2(
                (text->content + QLatin1Char(' ')).startsWith(expected[n - 1] + QLatin1Char(' ')),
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
        ReaderProcess reader(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--fake-reader"), QStringLiteral("60000") });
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
    if (argc == 3 && QByteArray(argv[1]) == "--fake-reader")
        return fakeReader(std::chrono::milliseconds(QByteArray(argv[2]).toLongLong()));
    // Widgets, for the recorder's window.
    QApplication application(argc, argv);
    TestTextFeed test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_textfeed.moc"
