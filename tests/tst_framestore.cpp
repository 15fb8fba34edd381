/*
 * Checks FrameStore's fixed path texts and its probe for the first missing frame number, run
 * against real folders through LocalFileFinder with PathMapping rooted in a temporary home. The
 * probe first asks whether any JPEG matches the folder pattern and, if one does, counts frame 1 as
 * present without looking for it. It then asks for frame 2, 3 and so on, and returns the first
 * number not found as a file. It also checks the finder's search state by counting this process's
 * open descriptors.
 */
#include "frames/FrameStore.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/PathMapping.h"

#include "Fakes.h"
#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Counts the entries of /proc/self/fd. Only differences between calls are compared, so entries
// that every listing adds cancel out.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).count()); }

} // namespace

class TestFrameStore : public QObject {
    Q_OBJECT

private slots:
    void namesFrames_data()
    {
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("expected");
        // Frame paths are Windows-style texts; the path mapping places them in the home.
        QTest::newRow("1") << 1 << QStringLiteral("D:\\Ostrel\\截图1.jpg");
        QTest::newRow("10") << 10 << QStringLiteral("D:\\Ostrel\\截图10.jpg");
        QTest::newRow("12345") << 12345 << QStringLiteral("D:\\Ostrel\\截图12345.jpg");
    }

    void namesFrames()
    {
        QFETCH(qint32, number);
        QFETCH(QString, expected);
        QCOMPARE(FrameStore::framePath(number), expected);
    }

    void keepsThePathTexts()
    {
        QCOMPARE(FrameStore::frameDirectory, QStringLiteral("D:\\Ostrel"));
        QCOMPARE(FrameStore::probePattern, QStringLiteral("D:\\Ostrel\\*.jpg"));
        QCOMPARE(FrameStore::bitmapPathWritten, QStringLiteral("D:\\Ostrel\\截图.bmp"));
        QCOMPARE(FrameStore::bitmapPathRead, QStringLiteral("D:\\Ostrel\\截图.BMP"));
    }

    void probesTheDirectory_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<qint32>("expected");
        QTest::newRow("empty") << QStringList {} << 1;
        QTest::newRow("only the bitmap") << QStringList { "截图.bmp" } << 1;
        QTest::newRow("frames 1 to 3")
            << QStringList { "截图1.jpg", "截图2.jpg", "截图3.jpg" } << 4;
        // The probe stops at the first gap: frame 3 is missing, so frame 4 is never seen and the
        // limit is 3.
        QTest::newRow("frames 1, 2, 4")
            << QStringList { "截图1.jpg", "截图2.jpg", "截图4.jpg" } << 3;
        // Frame 1 is absent, but the pattern matches frame 2, so 1 is taken as present; 2 is
        // found, 3 is not, giving 3.
        QTest::newRow("only frame 2") << QStringList { "截图2.jpg" } << 3;
        // Any matching JPEG counts for frame 1, even one of another name; frame 2 is missing, so
        // the limit is 2.
        QTest::newRow("an unrelated JPEG") << QStringList { "a.jpg" } << 2;
        QTest::newRow("upper-case names") << QStringList { "截图1.JPG", "截图2.Jpg" } << 3;
        QTest::newRow("a leftover temporary file")
            << QStringList { ".lumetra-4242-1.tmp", "截图.bmp" } << 1;
    }

    void probesTheDirectory()
    {
        QFETCH(QStringList, files);
        QFETCH(qint32, expected);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        for (const QString& name : files)
            QVERIFY(writeBytes(home.filePath(QStringLiteral("Ostrel/") + name), {}));
        const PathMapping paths(home.path());
        LocalFileFinder finder(paths);
        QCOMPARE(FrameStore::probeFrameLimit(finder), expected);
    }

    void probeOfAMissingDirectoryIsOne()
    {
        QTemporaryDir home;
        const PathMapping paths(home.path());
        LocalFileFinder finder(paths);
        QCOMPARE(FrameStore::probeFrameLimit(finder), 1);
    }

    void directoriesAreNotFrames()
    {
        QTemporaryDir home;
        // Folders with frame-like names are not counted: without a file, the result is 1. After
        // frame 1 is written the result is 2, because the 截图2.jpg folder does not count as frame
        // 2.
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Ostrel/截图2.jpg")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Ostrel/x.jpg")));
        const PathMapping paths(home.path());
        LocalFileFinder finder(paths);
        QCOMPARE(FrameStore::probeFrameLimit(finder), 1);
        QVERIFY(writeBytes(home.filePath(QStringLiteral("Ostrel/截图1.jpg")), {}));
        QCOMPARE(FrameStore::probeFrameLimit(finder), 2);
    }

    void neverLooksForFrameOne()
    {
        FakeFileFinder finder;
        // The fake answers the pattern and frame 2, so the recorded searches show the probe skips
        // frame 1 and stops at the first miss, frame 3.
        finder.answers = QStringList { FrameStore::probePattern, FrameStore::framePath(2) };
        QCOMPARE(FrameStore::probeFrameLimit(finder), 3);
        QCOMPARE(finder.patterns,
            QStringList(
                { FrameStore::probePattern, FrameStore::framePath(2), FrameStore::framePath(3) }));
    }

    void finderKeepsItsSearchStateUntilReleased()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        QVERIFY(writeBytes(home.filePath(QStringLiteral("Ostrel/截图1.jpg")), {}));
        const PathMapping paths(home.path());
        LocalFileFinder finder(paths);
        const int before = openDescriptors();
        // findFirst() returns the bare file name of a hit and keeps the search open afterwards.
        QCOMPARE(finder.findFirst(FrameStore::probePattern), QStringLiteral("截图1.jpg"));
        QVERIFY(finder.holdsSearchState());
        const int searching = openDescriptors();
        QVERIFY(searching > before);
        // Further searches replace the state rather than adding to it.
        for (int n = 0; n < 3; ++n) {
            QVERIFY(!finder.findFirst(FrameStore::probePattern).isEmpty());
            QVERIFY(finder.findFirst(FrameStore::framePath(2)).isEmpty());
        }
        // Repeated searches, hits and misses alike, never hold more descriptors than the first one
        // did.
        QVERIFY(openDescriptors() <= searching);
        finder.release();
        QVERIFY(!finder.holdsSearchState());
        // After release() the descriptor count is back to where it was before any search.
        QCOMPARE(openDescriptors(), before);
    }

    void finderFollowsTheFolderBetweenSearchSessions()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        QVERIFY(writeBytes(home.filePath(QStringLiteral("Ostrel/截图1.jpg")), {}));
        const PathMapping paths(home.path());
        LocalFileFinder finder(paths);
        QCOMPARE(FrameStore::probeFrameLimit(finder), 2);
        finder.release();
        // The folder is replaced by another one under another case between two openings.
        QVERIFY(QDir(home.filePath(QStringLiteral("Ostrel"))).removeRecursively());
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("OSTREL")));
        for (int n = 1; n <= 3; ++n)
            QVERIFY(writeBytes(home.filePath(QStringLiteral("OSTREL/截图%1.jpg").arg(n)), {}));
        // After release, the next probe looks the folder up again and finds it under OSTREL,
        // giving 4 for frames 1 to 3.
        QCOMPARE(FrameStore::probeFrameLimit(finder), 4);
    }
};

// No QApplication is created, since nothing here needs one.
QTEST_APPLESS_MAIN(TestFrameStore)
#include "tst_framestore.moc"
