// Keeping earlier runs, on real folders: the frames of the run before leave the frame folder for a
// kept run of their own while the new run writes its first frames, every frame ends up in exactly
// one place whatever moment a kill comes at, and the history's limits delete whole runs, oldest
// first.

#include "frames/FrameStore.h"
#include "index/KeptRuns.h"
#include "index/RunKeeper.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalRunFolders.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
// A fixed day, so that the kept runs' names are known.
const qint64 kDayMs = QDateTime(QDate(2026, 12, 1), QTime(9, 0, 0)).toMSecsSinceEpoch();

void setModified(const QString& path, qint64 ms)
{
    const timespec times[2]
        = { { ms / 1000, (ms % 1000) * 1'000'000 }, { ms / 1000, (ms % 1000) * 1'000'000 } };
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The platform of one process on one home folder.
struct Platform {
    explicit Platform(const QString& home)
        : paths(home)
    {
    }
    PathMapping paths;
    LocalFileSystem files { paths };
    LocalFileFinder finder { paths };
    LocalRunFolders folders { paths };
};

// What the recorder does at a tick of the new run: makes room, then writes its frame.
bool writeNewFrame(Platform& platform, RunKeeper& keeper, int number)
{
    if (!keeper.makeRoomFor(number))
        return false;
    const QByteArray bytes = QByteArray("new ") + QByteArray::number(number);
    return platform.files.replaceFile(
        FrameStore::framePath(number), bytes.constData(), std::size_t(bytes.size()));
}

// Every frame file below the frame folder, by where it is: "" for the frame folder, else the kept
// run's name; hidden folders by their names too.
std::map<QString, std::map<int, unsigned long long>> framesByPlace(const QString& home)
{
    std::map<QString, std::map<int, unsigned long long>> places;
    const QString ostrel = home + QStringLiteral("/Ostrel");
    auto collect = [&](const QString& folder, const QString& place) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            if (const qint32 number = LocalRunFolders::frameNumber(name))
                places[place][number] = inodeOf(dir.filePath(name));
    };
    collect(ostrel, QString());
    const QDir kept(ostrel + QStringLiteral("/以前的录像"));
    for (const QString& name : kept.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        collect(kept.filePath(name), name);
    return places;
}

} // namespace

class TestRuns : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString ostrel(const QString& name = {}) const
    {
        return m_home.filePath(QStringLiteral("Ostrel")) + (name.isEmpty() ? "" : "/" + name);
    }
    QString kept(const QString& name) const { return ostrel(QStringLiteral("以前的录像/") + name); }

    // An earlier run of count frames in the frame folder, captured from firstMs every 300 ms, its
    // index beside it; frame 3 is a hard link of frame 2 (a still tick). The inodes, by number.
    std::map<int, unsigned long long> recordEarlierRun(
        int count, qint64 firstMs, bool withIndex = true, int firstNumber = 1)
    {
        Platform platform(m_home.path());
        std::map<int, unsigned long long> inodes;
        SqliteFrameIndex index(platform.files);
        const OpenIndex open(index);
        if (withIndex)
            index.beginRecording(firstMs);
        for (int n = firstNumber; n < firstNumber + count; ++n) {
            const QString path = ostrel(QStringLiteral("截图%1.jpg").arg(n));
            const qint64 ms = firstMs + (n - firstNumber) * 300;
            if (n == firstNumber + 2) {
                QFile::remove(path);
                ::link(QFile::encodeName(ostrel(QStringLiteral("截图%1.jpg").arg(n - 1))),
                    QFile::encodeName(path));
            } else {
                writeBytes(path, QByteArray("frame ") + QByteArray::number(n));
                setModified(path, ms);
            }
            inodes[n] = inodeOf(path);
            if (withIndex) {
                struct stat info { };
                ::stat(QFile::encodeName(path).constData(), &info);
                index.recordFrame(n,
                    { ms, n == firstNumber + 2 ? FrameKind::SamePicture : FrameKind::NewPicture,
                        info.st_ino, info.st_size,
                        qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec });
            }
        }
        return inodes;
    }

    // Ten frames of an earlier run; in parts, a later run wrote over its first three. The inodes,
    // with how many names each has.
    std::map<unsigned long long, int> setUpEarlierRuns(bool legacy)
    {
        std::map<unsigned long long, int> inodes;
        for (const auto& [number, inode] : recordEarlierRun(10, kDayMs, !legacy, legacy ? 4 : 1))
            ++inodes[inode];
        if (legacy)
            for (const auto& [number, inode] : recordEarlierRun(3, kDayMs + kHourMs, false))
                ++inodes[inode];
        return inodes;
    }

    // Starts the keeping and three frames of a new run in a process of its own, killed at step
    // killAt (never for 0): -1 when it was, else the steps it took.
    int keepInAProcess(int killAt) const
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--keep-and-die-at"), QString::number(killAt), m_home.path() });
        if (!child.waitForFinished(60'000))
            return -2;
        return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    }

private slots:
    void init()
    {
        QDir(ostrel()).removeRecursively();
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Ostrel")));
    }

    // The run before is kept whole, under the time of its first frame, with its links and its
    // index; the new run has the frame folder to itself, and nothing else there is touched.
    void keepsTheEarlierRunWhole()
    {
        const std::map<int, unsigned long long> earlier = recordEarlierRun(20, kDayMs);
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图.bmp")), "bitmap"));
        QVERIFY(writeBytes(ostrel(QStringLiteral("holiday.jpg")), "not a frame"));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图007.jpg")), "not a frame either"));
        {
            Platform platform(m_home.path());
            RunKeeper keeper(platform.files, platform.folders, platform.finder, {});
            keeper.keep();
            for (int n = 1; n <= 3; ++n)
                QVERIFY(writeNewFrame(platform, keeper, n));
            keeper.waitUntilIdle();

            const std::vector<KeptRun> runs = keeper.keptRuns();
            QCOMPARE(runs.size(), std::size_t(1));
            QCOMPARE(runs.front().name, QStringLiteral("2026-12-01 09.00.00"));
            QCOMPARE(runs.front().frames, 20);
            QCOMPARE(runs.front().firstMs, kDayMs);
            QCOMPARE(runs.front().lastMs, kDayMs + 19 * 300);
        }
        auto places = framesByPlace(m_home.path());
        QCOMPARE(places.size(), std::size_t(2));
        QCOMPARE(places[QStringLiteral("2026-12-01 09.00.00")], earlier);
        QCOMPARE(places[QString()].size(), std::size_t(3));
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图2.jpg"))), QByteArray("new 2"));
        const QString run = kept(QStringLiteral("2026-12-01 09.00.00"));
        QCOMPARE(linkCount(run + QStringLiteral("/截图3.jpg")), 2);
        for (const char* name : { "截图.bmp", "holiday.jpg", "截图007.jpg" })
            QVERIFY2(QFile::exists(ostrel(QString::fromUtf8(name))), name);
        // Its index came with it: the frames tell their capture times and kinds.
        Platform platform(m_home.path());
        SqliteFrameIndex index(platform.files);
        index.selectRun(FrameStore::runDirectory(QStringLiteral("2026-12-01 09.00.00")));
        const OpenIndex open(index);
        const std::optional<FrameRecord> third = index.frame(3);
        QVERIFY(third);
        QCOMPARE(third->capturedMs, kDayMs + 600);
        QCOMPARE(third->kind, FrameKind::SamePicture);
        // The frame folder's index is the new run's, empty.
        index.selectRun(FrameStore::frameDirectory);
        QVERIFY(!index.frame(3));
    }

    // A tick that catches the mover up moves its number's frame itself: the mover held back at its
    // start, the new run writes frames 1 to 5 and no earlier frame is lost or written over.
    void aTickAheadOfTheMoverMovesItsOwnFrame()
    {
        const std::map<int, unsigned long long> earlier = recordEarlierRun(12, kDayMs);
        Platform platform(m_home.path());
        RunKeeper keeper(platform.files, platform.folders, platform.finder, {});
        std::mutex mutex;
        std::condition_variable released;
        bool go = false;
        keeper.setStepHook([&](const QString& step) {
            if (step != QLatin1String("listing"))
                return;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return go; });
        });
        keeper.keep();
        for (int n = 1; n <= 5; ++n)
            QVERIFY(writeNewFrame(platform, keeper, n));
        {
            const std::lock_guard<std::mutex> lock(mutex);
            go = true;
        }
        released.notify_all();
        keeper.waitUntilIdle();
        auto places = framesByPlace(m_home.path());
        QCOMPARE(places.size(), std::size_t(2));
        QCOMPARE(places[QStringLiteral("2026-12-01 09.00.00")], earlier);
        for (int n = 1; n <= 5; ++n)
            QCOMPARE(readBytes(ostrel(QStringLiteral("截图%1.jpg").arg(n))),
                QByteArray("new ") + QByteArray::number(n));
        QCOMPARE(places[QString()].size(), std::size_t(5));
    }

    // A folder from before runs were kept: a later run (frames 1 to 5) wrote over the first
    // frames of an earlier, longer one (6 to 10 remain), and a number is missing before 12 and 13.
    // Each part is a run of its own, numbered from 1 and named by its first frame's time.
    void splitsRunsThatWroteOverEachOther_data()
    {
        QTest::addColumn<bool>("withIndex");
        QTest::newRow("file times") << false;
        QTest::newRow("index") << true;
    }
    void splitsRunsThatWroteOverEachOther()
    {
        QFETCH(bool, withIndex);
        const auto older = recordEarlierRun(5, kDayMs + 1800, withIndex, 6);
        const auto newer = recordEarlierRun(5, kDayMs + kHourMs, withIndex, 1);
        const auto apart = recordEarlierRun(2, kDayMs + 2 * kHourMs, false, 12);
        Platform platform(m_home.path());
        {
            RunKeeper keeper(platform.files, platform.folders, platform.finder, {});
            keeper.keep();
            keeper.waitUntilIdle();
            const std::vector<KeptRun> runs = keeper.keptRuns();
            QCOMPARE(runs.size(), std::size_t(3));
            QCOMPARE(runs[0].name, QStringLiteral("2026-12-01 11.00.00"));
            QCOMPARE(runs[1].name, QStringLiteral("2026-12-01 10.00.00"));
            QCOMPARE(runs[2].name, QStringLiteral("2026-12-01 09.00.01"));
            QCOMPARE(runs[2].frames, 5);
        }
        auto places = framesByPlace(m_home.path());
        QCOMPARE(places.size(), std::size_t(3)); // the frame folder holds none now
        QCOMPARE(places[QStringLiteral("2026-12-01 10.00.00")], newer);
        std::map<int, unsigned long long> renumbered;
        for (const auto& [number, inode] : older)
            renumbered[number - 5] = inode;
        QCOMPARE(places[QStringLiteral("2026-12-01 09.00.01")], renumbered);
        QCOMPARE(places[QStringLiteral("2026-12-01 11.00.00")],
            (std::map<int, unsigned long long> { { 1, apart.at(12) }, { 2, apart.at(13) } }));
        // Renumbered, the frames keep their capture times and kinds.
        SqliteFrameIndex index(platform.files);
        index.selectRun(FrameStore::runDirectory(QStringLiteral("2026-12-01 09.00.01")));
        const OpenIndex open(index);
        const std::optional<FrameRecord> third = index.frame(3);
        QVERIFY(third);
        // Without the index, a linked frame tells the time of the file it links to.
        QCOMPARE(third->capturedMs, kDayMs + 1800 + (withIndex ? 600 : 300));
        QCOMPARE(third->kind, FrameKind::SamePicture);
    }

    // A kill at each step of the keeping, while the new run writes its first frames: at the next
    // start, once that run is kept in its turn, every frame of both runs is in exactly one kept
    // run, each run playable from frame 1, and no hidden folder is left. The keeping runs in a
    // process of its own (this program again), which its step hook kills.
    void aKillAtAnyStepLosesNothing_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::newRow("a run kept whole") << false;
        QTest::newRow("a folder kept in parts") << true;
    }
    void aKillAtAnyStepLosesNothing()
    {
        QFETCH(bool, legacy);
        // The steps of a whole keeping, counted without a kill.
        setUpEarlierRuns(legacy);
        const int steps = keepInAProcess(0);
        QVERIFY2(steps > (legacy ? 20 : 8), qPrintable(QString::number(steps)));
        // How far the mover gets before the new run's ticks varies from run to run, and with it
        // the count of steps: a keeping that ends before its step is checked all the same.
        int killed = 0;
        for (int killAt = 1; killAt <= steps; ++killAt) {
            init();
            std::map<unsigned long long, int> expected = setUpEarlierRuns(legacy);
            const int result = keepInAProcess(killAt);
            QVERIFY2(result == -1 || (result >= 0 && result < killAt),
                qPrintable(QStringLiteral("step %1: %2").arg(killAt).arg(result)));
            killed += result == -1 ? 1 : 0;
            auto afterKill = framesByPlace(m_home.path());
            for (const auto& [number, inode] : afterKill[QString()])
                if (!expected.count(inode))
                    ++expected[inode]; // the killed run's own frames
            // The next start, and its first recording.
            {
                Platform platform(m_home.path());
                RunKeeper keeper(platform.files, platform.folders, platform.finder, {});
                keeper.startUp();
                keeper.keep();
                keeper.waitUntilIdle();
            }
            std::map<unsigned long long, int> found;
            for (const auto& [place, frames] : framesByPlace(m_home.path())) {
                QVERIFY2(!place.isEmpty(), "a frame is left in the frame folder");
                QVERIFY2(!place.startsWith(QLatin1Char('.')), qPrintable(place));
                QCOMPARE(frames.begin()->first, 1);
                QCOMPARE(frames.rbegin()->first, int(frames.size()));
                for (const auto& [number, inode] : frames)
                    ++found[inode];
            }
            QVERIFY2(
                found == expected, qPrintable(QStringLiteral("killed at step %1").arg(killAt)));
        }
        QVERIFY2(
            killed >= steps / 2, qPrintable(QStringLiteral("%1 of %2").arg(killed).arg(steps)));
    }

    // Past either limit the oldest kept runs are deleted, whole; within both, none.
    void deletesWholeRunsOldestFirst_data()
    {
        QTest::addColumn<int>("maxUsePercent");
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<QStringList>("left");
        const QStringList all { "2026-12-03 09.00.00", "2026-12-02 09.00.00",
            "2026-12-01 09.00.00" };
        QTest::newRow("within both") << 100 << 0 << all;
        QTest::newRow("nothing may be kept") << 0 << 0 << QStringList();
        QTest::newRow("two days") << 100 << 2 << all.mid(0, 2);
        // Each run takes a third of what the fake file system's 10 % allows at most.
        QTest::newRow("share of the disk") << 7 << 0 << all.mid(0, 2);
    }
    void deletesWholeRunsOldestFirst()
    {
        QFETCH(int, maxUsePercent);
        QFETCH(int, keepDays);
        QFETCH(QStringList, left);
        // A file system whose size the test sets.
        struct SizedFolders : LocalRunFolders {
            using LocalRunFolders::LocalRunFolders;
            std::int64_t fileSystemBytes(const QString&) override { return total; }
            std::int64_t total = 0;
        };
        Platform platform(m_home.path());
        SizedFolders folders(platform.paths);
        KeptRuns runs(platform.files, folders);
        for (int day = 1; day <= 3; ++day) {
            recordEarlierRun(5, kDayMs + (day - 1) * 24 * kHourMs);
            RunKeeper keeper(platform.files, platform.folders, platform.finder, { 100, 0 });
            keeper.keep();
            keeper.waitUntilIdle();
        }
        recordEarlierRun(4, kDayMs + 3 * 24 * kHourMs); // the current run
        const std::vector<KeptRun> before = runs.list();
        QCOMPARE(before.size(), std::size_t(3));
        folders.total = before.front().bytes * 3 * 10;
        const QStringList deleted
            = runs.enforce({ maxUsePercent, keepDays }, kDayMs + 3 * 24 * kHourMs);
        QStringList names;
        for (const KeptRun& run : runs.list())
            names.append(run.name);
        QCOMPARE(names, left);
        QCOMPARE(deleted.size(), 3 - left.size());
        for (const QString& name : deleted)
            QVERIFY(!QFile::exists(kept(name)));
        QCOMPARE(framesByPlace(m_home.path())[QString()].size(), std::size_t(4));
    }

    // The frame folder may be a symbolic link to another disk: the earlier run is kept there, in
    // the folder the link leads to.
    void keepsBehindALinkedFrameFolder()
    {
        QTemporaryDir disk;
        QDir(ostrel()).removeRecursively();
        QVERIFY(QFile::link(disk.path(), ostrel()));
        const auto earlier = recordEarlierRun(6, kDayMs);
        Platform platform(m_home.path());
        RunKeeper keeper(platform.files, platform.folders, platform.finder, {});
        keeper.keep();
        QVERIFY(writeNewFrame(platform, keeper, 1));
        keeper.waitUntilIdle();
        QVERIFY(QFileInfo(ostrel()).isSymLink());
        QCOMPARE(framesByPlace(m_home.path())[QStringLiteral("2026-12-01 09.00.00")], earlier);
        QVERIFY(QFile::exists(
            disk.filePath(QStringLiteral("以前的录像/2026-12-01 09.00.00/截图6.jpg"))));
    }
};

namespace {

// The child of keepInAProcess: a start of the program whose keeper is killed at a step.
int keepAndDieAt(int killAt, const QString& home)
{
    Platform platform(home);
    RunKeeper keeper(platform.files, platform.folders, platform.finder, {});
    std::atomic<int> steps { 0 };
    keeper.setStepHook([&](const QString&) {
        if (++steps == killAt)
            ::raise(SIGKILL);
    });
    keeper.keep();
    for (int n = 1; n <= 3; ++n)
        writeNewFrame(platform, keeper, n);
    keeper.waitUntilIdle();
    return steps;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--keep-and-die-at")
        return keepAndDieAt(QByteArray(argv[2]).toInt(), QFile::decodeName(argv[3]));
    TestRuns test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runs.moc"
