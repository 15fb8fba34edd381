// Keeping earlier runs, on real folders and real file systems: the frames of the run before leave
// the frame folder for a kept run of their own while the new run writes its first frames; every
// frame ends up in exactly one place, with its capture time and its text, whatever moment a kill
// comes at and whatever disk the kept runs are on; a frame that cannot be moved is never written
// over; the history's limits delete whole runs, oldest first, never the run just kept nor one in
// use, and say so.

#include "frames/FrameStore.h"
#include "index/DeletionLog.h"
#include "index/KeptRunList.h"
#include "index/RunIndexFile.h"
#include "index/RunKeeper.h"
#include "index/RunLimits.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextStore.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalRunFolders.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"
#include "RecordingNotifier.h"
#include "TmpfsMount.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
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
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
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

// What a file system may refuse: the moves of chosen frames, as a full disk or a read-only one
// would, and copies to another disk as a full one would. The rest is the real thing.
class RefusingFolders : public LocalRunFolders {
public:
    using LocalRunFolders::LocalRunFolders;

    std::unique_ptr<Mover> mover(const QString& folder, const QString& toFolder) override
    {
        return std::make_unique<RefusingMover>(*this, LocalRunFolders::mover(folder, toFolder));
    }
    std::int64_t fileSystemBytes(const QString& folder) override
    {
        return size > 0 ? size : LocalRunFolders::fileSystemBytes(folder);
    }

    std::mutex mutex;
    std::set<QString> refused; // names whose moves are refused
    std::int64_t size = 0; // what the file system tells of its size, where the test sets it

private:
    class RefusingMover : public Mover {
    public:
        RefusingMover(RefusingFolders& folders, std::unique_ptr<Mover> real)
            : m_folders(folders)
            , m_real(std::move(real))
        {
        }
        Result move(const QString& name, const QString& toName) override
        {
            {
                const std::lock_guard<std::mutex> lock(m_folders.mutex);
                m_refused = m_folders.refused.count(name) > 0;
            }
            return m_refused ? Result::Refused : m_real->move(name, toName);
        }
        bool valid() const override { return m_real->valid(); }
        QString error() const override
        {
            return m_refused ? QStringLiteral("No space left on device") : m_real->error();
        }

    private:
        RefusingFolders& m_folders;
        std::unique_ptr<Mover> m_real;
        bool m_refused = false;
    };
};

// The platform of one process on one home folder.
struct Platform {
    explicit Platform(const QString& home)
        : paths(home)
    {
    }
    PathMapping paths;
    LocalFileSystem files { paths };
    LocalFileFinder finder { paths };
    RefusingFolders folders { paths };
    RecordingNotifier notifier;
    SqliteTextStore text { files };

    std::unique_ptr<RunKeeper> keeper(HistoryLimits limits = {}, bool forgetText = false)
    {
        return std::make_unique<RunKeeper>(files, folders, finder, notifier,
            RunKeeper::Options { limits, forgetText ? &text : nullptr });
    }
    // The notifications the keeper queued for the desktop, delivered.
    QList<std::pair<QString, QString>> notifications()
    {
        QCoreApplication::processEvents();
        return notifier.notifications;
    }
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

// What tells a frame's file from every other: its bytes (a copy on another disk is a new inode of
// the same file), shortened.
using FileKey = QByteArray;
FileKey keyOf(const QString& path)
{
    return QCryptographicHash::hash(readBytes(path), QCryptographicHash::Sha1).toHex().left(16);
}

// Every frame file below the frame folder, by where it is: "" for the frame folder, else the kept
// run's name; hidden folders (of the kept runs' folder and of the keeping) by their names too.
std::map<QString, std::map<int, FileKey>> framesByPlace(const QString& home)
{
    std::map<QString, std::map<int, FileKey>> places;
    const QString ostrel = home + QStringLiteral("/Ostrel");
    auto collect = [&](const QString& folder, const QString& place) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            if (const qint32 number = LocalRunFolders::frameNumber(name))
                places[place][number] = keyOf(dir.filePath(name));
    };
    collect(ostrel, QString());
    for (const QString& parent :
        { QStringLiteral("/以前的录像"), QStringLiteral("/.lumetra/keeping") }) {
        const QDir kept(ostrel + parent);
        for (const QString& name : kept.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            collect(kept.filePath(name), name);
    }
    return places;
}

// What a frame of an earlier run showed: when it was captured, and the text read on it.
struct Shown {
    qint64 capturedMs = 0;
    QString text;
    bool operator<(const Shown& other) const { return capturedMs < other.capturedMs; }
    bool operator==(const Shown& other) const = default;
};
// By file (frames of a still screen share one), what each of its frames showed.
using Expected = std::map<FileKey, std::multiset<Shown>>;

// As text, for comparing with a readable failure.
QStringList described(const std::multiset<Shown>& shown)
{
    QStringList texts;
    for (const Shown& frame : shown)
        texts.append(QStringLiteral("%1 \"%2\"").arg(frame.capturedMs).arg(frame.text));
    return texts;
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
    // The frames in the frame folder, by number.
    std::map<int, FileKey> framesHere() const { return framesByPlace(m_home.path())[QString()]; }

    // An earlier run of count frames in the frame folder, numbered from firstNumber, captured from
    // firstMs every 300 ms, its rows in the frame folder's index as a recording of its own (unless
    // withIndex is false); its third frame is a hard link of the second (a still tick). What each
    // file showed, by inode; texts are stretches (first, last, text) in its own numbers.
    Expected recordEarlierRun(int count, qint64 firstMs, bool withIndex = true, int firstNumber = 1,
        const QList<std::tuple<int, int, QString>>& texts = {}, int padding = 0)
    {
        Platform platform(m_home.path());
        std::map<int, FileKey> inodes;
        std::map<int, qint64> times;
        {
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
                    QFile::remove(path);
                    writeBytes(path,
                        QByteArray("frame ") + QByteArray::number(n) + ' '
                            + QByteArray::number(firstMs) + QByteArray(padding, 'x'));
                    // Not the capture time where the index knows it: a frame whose row is lost
                    // tells another time.
                    setModified(path, withIndex ? ms + 7 : ms);
                }
                inodes[n] = keyOf(path);
                times[n] = withIndex ? ms : modifiedNs(path) / 1'000'000;
                if (withIndex) {
                    struct stat info { };
                    ::stat(QFile::encodeName(path).constData(), &info);
                    index.recordFrame(n,
                        { ms, n == firstNumber + 2 ? FrameKind::SamePicture : FrameKind::NewPicture,
                            info.st_ino, info.st_size,
                            qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec });
                }
            }
        }
        Expected expected;
        for (const auto& [number, inode] : inodes) {
            QString text;
            for (const auto& [first, last, words] : texts)
                if (number >= first && (last == 0 || number <= last))
                    text = words;
            expected[inode].insert({ times[number], text });
        }
        for (const auto& [first, last, words] : texts)
            platform.text.recordText(
                FrameStore::frameDirectory, { first, last, times[first], words, {} });
        return expected;
    }

    enum class Setup {
        Whole, // a run with its index and text
        Legacy, // a folder of a version without an index, where a later run wrote over an earlier
        TwoInOneIndex, // the same with both runs' rows and text in one index
    };

    Expected setUp(Setup setup)
    {
        Expected expected;
        auto add = [&](const Expected& more) {
            for (const auto& [inode, shown] : more)
                expected[inode].insert(shown.begin(), shown.end());
        };
        switch (setup) {
        case Setup::Whole: {
            // Its last text is in the index's write-ahead log only: its recorder was killed.
            Expected run
                = recordEarlierRun(12, kDayMs, true, 1, { { 1, 0, QStringLiteral("alpha") } });
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                { QStringLiteral("--write-text-and-die"), m_home.path(), QStringLiteral("5"),
                    QString::number(kDayMs + 4 * 300), QStringLiteral("bravo") });
            if (!child.waitForFinished(10'000) || child.exitCode() != 0
                || !QFile::exists(ostrel(QStringLiteral(".lumetra/index.sqlite-wal"))))
                qFatal("no write-ahead log was left");
            for (auto& [key, shown] : run) {
                std::multiset<Shown> renamed;
                for (Shown frame : shown) {
                    if (frame.capturedMs >= kDayMs + 4 * 300)
                        frame.text = QStringLiteral("bravo");
                    renamed.insert(frame);
                }
                shown = renamed;
            }
            add(run);
            break;
        }
        case Setup::Legacy:
            add(recordEarlierRun(10, kDayMs, false, 4));
            add(recordEarlierRun(3, kDayMs + kHourMs, false));
            break;
        case Setup::TwoInOneIndex: {
            // The run before wrote frames 1 to 10, the later one 1 to 3 over them, into the same
            // index: frames 1 to 3 and the earlier text read on them are gone.
            const Expected earlier = recordEarlierRun(10, kDayMs, true, 1,
                { { 2, 4, QStringLiteral("alpha") }, { 5, 0, QStringLiteral("bravo") } });
            const Expected later = recordEarlierRun(
                3, kDayMs + kHourMs, true, 1, { { 1, 0, QStringLiteral("charlie") } });
            const auto places = framesByPlace(m_home.path());
            for (const auto& [number, inode] : places.at(QString()))
                if (number > 3)
                    expected[inode] = earlier.at(inode);
            add(later);
            break;
        }
        }
        return expected;
    }

    // Checks that every frame below the frame folder is in exactly one kept run, each run playable
    // from frame 1, and that each frame of expected tells its capture time and text there.
    void verifyKept(Expected expected, const std::set<FileKey>& others)
    {
        Platform platform(m_home.path());
        std::map<FileKey, std::multiset<Shown>> found;
        std::map<FileKey, int> counted;
        for (const auto& [place, frames] : framesByPlace(m_home.path())) {
            QVERIFY2(!place.isEmpty(), "a frame is left in the frame folder");
            QVERIFY2(!place.startsWith(QLatin1Char('.')), qPrintable(place));
            QCOMPARE(frames.begin()->first, 1);
            QCOMPARE(frames.rbegin()->first, int(frames.size()));
            const QString run = FrameStore::runDirectory(place);
            SqliteFrameIndex index(platform.files);
            index.selectRun(run);
            const OpenIndex open(index);
            for (const auto& [number, inode] : frames) {
                ++counted[inode];
                if (!expected.count(inode))
                    continue;
                // Without a row that describes it, a frame tells its file's time, as the player
                // shows it.
                const std::optional<FrameRecord> row = index.frame(number);
                const std::optional<FileInfo> file
                    = platform.files.fileInfo(FrameStore::framePath(run, number));
                QVERIFY(file);
                const qint64 capturedMs
                    = row && row->describes(*file) ? row->capturedMs : file->modifiedNs / 1'000'000;
                const std::optional<ScreenText> text = platform.text.textAt(run, number);
                found[inode].insert({ capturedMs, text ? text->content : QString() });
            }
        }
        for (const auto& [inode, shown] : expected) {
            QCOMPARE(counted[inode], int(shown.size()));
            QCOMPARE(described(found[inode]), described(shown));
        }
        for (const FileKey& inode : others)
            QVERIFY2(counted[inode] >= 1, "a frame of the new run is lost");
        for (const auto& [inode, count] : counted)
            QVERIFY(expected.count(inode) || others.count(inode));
    }

    // A start of the program and its first recording: the frames in the frame folder are kept.
    void keepAgain()
    {
        Platform platform(m_home.path());
        const auto keeper = platform.keeper();
        keeper->startUp();
        QVERIFY(keeper->keep());
        keeper->waitUntilIdle();
    }

    // Starts the keeping and three frames of a new run in a process of its own, killed at step
    // killAt (never for 0): -1 when it was, else the steps it took.
    int keepInAProcess(int killAt) const
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--keep-and-die-at"), QString::number(killAt), m_home.path() });
        if (!child.waitForFinished(60'000))
            return -2;
        return child.exitStatus() == QProcess::CrashExit ? -1 : child.exitCode();
    }

    // The kept runs' folder on a file system of its own (a tmpfs), as a symbolic link from the
    // frame folder: renames cannot reach it.
    std::unique_ptr<TmpfsMount> keptRunsOnAnotherDisk(
        const QString& options = QStringLiteral("size=64m"))
    {
        const QString disk = m_home.filePath(QStringLiteral("other-disk"));
        QDir().mkpath(disk);
        auto mount = std::make_unique<TmpfsMount>(disk, options);
        if (!mount->mounted())
            return nullptr;
        QDir(ostrel()).mkpath(QStringLiteral("."));
        QFile::link(disk, ostrel(QStringLiteral("以前的录像")));
        return mount;
    }

private slots:
    void init()
    {
        QDir(ostrel()).removeRecursively();
        QFile::remove(ostrel());
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Ostrel")));
    }

    // The run before is kept whole, under the time of its first frame, with its links, its index
    // and its text; the new run has the frame folder and a new index to itself, and nothing else
    // there is touched.
    void keepsTheEarlierRunWhole()
    {
        const Expected earlier = setUp(Setup::Whole);
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图.bmp")), "bitmap"));
        QVERIFY(writeBytes(ostrel(QStringLiteral("holiday.jpg")), "not a frame"));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图007.jpg")), "not a frame either"));
        std::set<FileKey> newFrames;
        {
            Platform platform(m_home.path());
            const auto keeper = platform.keeper();
            QVERIFY(keeper->keep());
            for (int n = 1; n <= 3; ++n)
                QVERIFY(writeNewFrame(platform, *keeper, n));
            keeper->waitUntilIdle();

            const std::vector<KeptRun> runs = keeper->keptRuns();
            QCOMPARE(runs.size(), std::size_t(1));
            QCOMPARE(runs.front().name, QStringLiteral("2026-12-01 09.00.00"));
            QCOMPARE(runs.front().frames, 12);
            QCOMPARE(runs.front().firstMs, kDayMs);
            QCOMPARE(runs.front().lastMs, kDayMs + 11 * 300);
            QVERIFY(platform.notifications().isEmpty());
        }
        for (int n = 1; n <= 3; ++n) {
            QCOMPARE(readBytes(ostrel(QStringLiteral("截图%1.jpg").arg(n))),
                QByteArray("new ") + QByteArray::number(n));
            newFrames.insert(keyOf(ostrel(QStringLiteral("截图%1.jpg").arg(n))));
        }
        QCOMPARE(linkCount(kept(QStringLiteral("2026-12-01 09.00.00/截图3.jpg"))), 2);
        for (const char* name : { "截图.bmp", "holiday.jpg", "截图007.jpg" })
            QVERIFY2(QFile::exists(ostrel(QString::fromUtf8(name))), name);
        // The frame folder's index is the new run's, empty.
        Platform platform(m_home.path());
        {
            SqliteFrameIndex index(platform.files);
            const OpenIndex open(index);
            QVERIFY(!index.frame(5));
        }
        QVERIFY(!platform.text.textAt(FrameStore::frameDirectory, 5));
        QVERIFY(QDir(ostrel(QStringLiteral(".lumetra/keeping"))).isEmpty());
        // The new run's frames are in the frame folder: moved away in their turn, they are found.
        keepAgain();
        verifyKept(earlier, newFrames);
    }

    // A tick that catches the mover up moves its number's frame itself: the mover held back at its
    // start, the new run writes frames 1 to 5 and no earlier frame is lost or written over.
    void aTickAheadOfTheMoverMovesItsOwnFrame()
    {
        const Expected earlier = setUp(Setup::Whole);
        Platform platform(m_home.path());
        {
            const auto keeper = platform.keeper();
            std::mutex mutex;
            std::condition_variable released;
            bool go = false;
            keeper->setStepHook([&](const QString& step) {
                if (step != QLatin1String("listing"))
                    return;
                std::unique_lock<std::mutex> lock(mutex);
                released.wait(lock, [&] { return go; });
            });
            QVERIFY(keeper->keep());
            for (int n = 1; n <= 5; ++n)
                QVERIFY(writeNewFrame(platform, *keeper, n));
            {
                const std::lock_guard<std::mutex> lock(mutex);
                go = true;
            }
            released.notify_all();
            keeper->waitUntilIdle();
        }
        for (int n = 1; n <= 5; ++n)
            QCOMPARE(readBytes(ostrel(QStringLiteral("截图%1.jpg").arg(n))),
                QByteArray("new ") + QByteArray::number(n));
        QCOMPARE(framesHere().size(), std::size_t(5));
        std::set<FileKey> newFrames;
        for (const auto& [number, inode] : framesHere())
            newFrames.insert(inode);
        keepAgain();
        verifyKept(earlier, newFrames);
    }

    // Where the runs before were divided (runs of a version that wrote over each other, frames
    // with and without rows), each part is a run of its own, numbered from 1, named by its first
    // frame's time, with its capture times and its text.
    void splitsRunsThatWroteOverEachOther_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("file times")
            << Setup::Legacy << QStringList { "2026-12-01 10.00.00", "2026-12-01 09.00.00" };
        QTest::newRow("one index")
            << Setup::TwoInOneIndex << QStringList { "2026-12-01 10.00.00", "2026-12-01 09.00.00" };
    }
    void splitsRunsThatWroteOverEachOther()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, names);
        const Expected expected = setUp(setup);
        // And two frames apart from both, which no index knows.
        Expected all = expected;
        for (const auto& [inode, shown] : recordEarlierRun(2, kDayMs + 2 * kHourMs, false, 15))
            all[inode] = shown;
        Platform platform(m_home.path());
        {
            const auto keeper = platform.keeper();
            QVERIFY(keeper->keep());
            keeper->waitUntilIdle();
            QStringList kept;
            for (const KeptRun& run : keeper->keptRuns())
                kept.append(run.name);
            QCOMPARE(kept, QStringList { "2026-12-01 11.00.00" } + names);
        }
        verifyKept(all, {});
    }

    // The clock steps back inside a run (NTP after a resume, a clock set by hand): the index says
    // it is one run, so it is kept as one, with its text.
    void aStepOfTheClockIsNoNewRun()
    {
        Expected expected
            = recordEarlierRun(6, kDayMs, true, 1, { { 1, 0, QStringLiteral("delta") } });
        // Frames 7 to 9 of the same recording, captured "an hour before".
        {
            Platform platform(m_home.path());
            RunIndexFile index(platform.files);
            const qint64 recording = index.read(FrameStore::frameDirectory)->frames.at(1).recording;
            QVERIFY(recording != 0);
            RunIndexFile::Contents late;
            for (int n = 7; n <= 9; ++n) {
                const QString path = ostrel(QStringLiteral("截图%1.jpg").arg(n));
                writeBytes(path, QByteArray("late ") + QByteArray::number(n));
                const qint64 ms = kDayMs - kHourMs + n * 300;
                setModified(path, ms + 7);
                const FileInfo info = *platform.files.fileInfo(FrameStore::framePath(n));
                late.frames[n]
                    = { { ms, FrameKind::NewPicture, info.inode, info.size, info.modifiedNs },
                          recording };
                expected[keyOf(path)].insert({ ms, QStringLiteral("delta") });
            }
            QVERIFY(index.write(FrameStore::frameDirectory, late));
        }
        // A number without a file in the middle of it: given the frame before it, held.
        QVERIFY(QFile::remove(ostrel(QStringLiteral("截图5.jpg"))));
        const auto fifth = std::find_if(expected.begin(), expected.end(),
            [](const auto& entry) { return entry.second.begin()->capturedMs == kDayMs + 4 * 300; });
        expected.erase(fifth);
        const FileKey fourth = keyOf(ostrel(QStringLiteral("截图4.jpg")));
        expected[fourth].insert({ kDayMs + 3 * 300, QStringLiteral("delta") });
        Platform platform(m_home.path());
        {
            const auto keeper = platform.keeper();
            QVERIFY(keeper->keep());
            keeper->waitUntilIdle();
            const std::vector<KeptRun> runs = keeper->keptRuns();
            QCOMPARE(runs.size(), std::size_t(1));
            QCOMPARE(runs.front().frames, 9);
        }
        verifyKept(expected, {});
        SqliteFrameIndex index(platform.files);
        index.selectRun(FrameStore::runDirectory(QStringLiteral("2026-12-01 09.00.00")));
        const OpenIndex open(index);
        QCOMPARE(index.frame(5)->kind, FrameKind::Held);
    }

    // A kill at each step of the keeping, while the new run writes its first frames, including
    // between the index's move and the first frame's: at the next start, once that run is kept in
    // its turn, every frame of both runs is in exactly one kept run with its capture time and
    // text, and no hidden folder is left. The keeping runs in a process of its own (this program
    // again), which its step hook kills. Also where the kept runs are on another disk, and copies
    // are cut short.
    void aKillAtAnyStepLosesNothing_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("otherDisk");
        QTest::newRow("a run kept whole") << Setup::Whole << false;
        QTest::newRow("a folder kept in parts") << Setup::Legacy << false;
        QTest::newRow("two runs in one index") << Setup::TwoInOneIndex << false;
        QTest::newRow("on another disk") << Setup::TwoInOneIndex << true;
    }
    void aKillAtAnyStepLosesNothing()
    {
        QFETCH(Setup, setup);
        QFETCH(bool, otherDisk);
        std::unique_ptr<TmpfsMount> disk;
        if (otherDisk && !keptRunsOnAnotherDisk())
            QSKIP("no tmpfs can be mounted here (not root)");
        const auto prepare = [&] {
            init();
            disk.reset();
            if (otherDisk)
                disk = keptRunsOnAnotherDisk();
            return setUp(setup);
        };
        // The steps of a whole keeping, counted without a kill.
        prepare();
        const int steps = keepInAProcess(0);
        QVERIFY2(steps > 8, qPrintable(QString::number(steps)));
        // How far the mover gets before the new run's ticks varies from run to run, and with it
        // the count of steps: a keeping that ends before its step is checked all the same.
        int killed = 0;
        for (int killAt = 1; killAt <= steps; ++killAt) {
            const Expected expected = prepare();
            const int result = keepInAProcess(killAt);
            QVERIFY2(result == -1 || (result >= 0 && result < killAt),
                qPrintable(QStringLiteral("step %1: %2").arg(killAt).arg(result)));
            killed += result == -1 ? 1 : 0;
            std::set<FileKey> newFrames;
            for (const auto& [number, inode] : framesHere())
                if (!expected.count(inode))
                    newFrames.insert(inode); // the killed run's own frames
            // The next start, and its first recording.
            keepAgain();
            verifyKept(expected, newFrames);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("killed at step %1").arg(killAt)));
        }
        QVERIFY2(
            killed >= steps / 2, qPrintable(QStringLiteral("%1 of %2").arg(killed).arg(steps)));
    }

    // The kept runs' folder on another file system: renames cannot reach it, so the run is copied
    // there (its links links again, its index following the copies), the copy named, and the
    // folder here removed; the new run never wrote over a frame of it. Where the other disk has no
    // room (full, or read-only), the run stays whole here, the desktop is told, and the next start
    // keeps it once there is room.
    void keepsRunsOnAnotherDisk_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("room") << QString();
        // Room for the bytes, but for a few files only: the copy fails in the middle.
        QTest::newRow("full") << QStringLiteral("nr_inodes=8");
        QTest::newRow("read-only") << QStringLiteral("ro");
    }
    void keepsRunsOnAnotherDisk()
    {
        QFETCH(QString, trouble);
        const std::unique_ptr<TmpfsMount> disk = keptRunsOnAnotherDisk(QStringLiteral("size=64m")
            + (trouble.startsWith(QLatin1String("nr_")) ? "," + trouble : QString()));
        if (!disk)
            QSKIP("no tmpfs can be mounted here (not root)");
        const Expected expected = recordEarlierRun(12, kDayMs, true, 1,
            { { 1, 4, QStringLiteral("alpha") }, { 5, 0, QStringLiteral("bravo") } }, 20000);
        const std::map<int, FileKey> before = framesHere();
        if (trouble == QLatin1String("ro"))
            QVERIFY(disk->remount(QStringLiteral("ro")));
        std::set<FileKey> newFrames;
        {
            Platform platform(m_home.path());
            const auto keeper = platform.keeper();
            QVERIFY(keeper->keep());
            for (int n = 1; n <= 3; ++n)
                QVERIFY(writeNewFrame(platform, *keeper, n));
            keeper->waitUntilIdle();
            const auto notes = platform.notifications();
            if (trouble.isEmpty()) {
                QCOMPARE(keeper->keptRuns().size(), std::size_t(1));
                QVERIFY(notes.isEmpty());
            } else {
                QVERIFY(keeper->keptRuns().empty());
                QCOMPARE(notes.size(), 1);
                QCOMPARE(notes.front().first, QStringLiteral("上一段录像无法存入以前的录像"));
                // Whole, waiting beside the index; nothing half copied on the other disk.
                const auto places = framesByPlace(m_home.path());
                QCOMPARE(places.size(), std::size_t(2));
                QVERIFY(places.begin()->first.isEmpty());
                QCOMPARE(std::prev(places.end())->second, before);
                QVERIFY(std::prev(places.end())->first.startsWith(QLatin1String(".keeping-")));
                QCOMPARE(QDir(ostrel(QStringLiteral("以前的录像")))
                             .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                    QStringList());
            }
        }
        for (const auto& [number, inode] : framesHere())
            newFrames.insert(inode);
        if (!trouble.isEmpty()) {
            // Room again: the next start keeps it.
            QVERIFY(disk->remount(QStringLiteral("size=64m,nr_inodes=0")));
            Platform platform(m_home.path());
            const auto keeper = platform.keeper();
            keeper->startUp();
            keeper->waitUntilIdle();
            QCOMPARE(keeper->keptRuns().size(), std::size_t(1));
        }
        const QString run = kept(QStringLiteral("2026-12-01 09.00.00"));
        QCOMPARE(linkCount(run + QStringLiteral("/截图3.jpg")), 2);
        QCOMPARE(readBytes(run + QStringLiteral("/截图12.jpg")).left(9), QByteArray("frame 12 "));
        QCOMPARE(int(QFileInfo(run + QStringLiteral("/截图1.jpg")).permissions() & 0x0077), 0);
        QVERIFY(QDir(ostrel(QStringLiteral(".lumetra/keeping"))).isEmpty());
        // The new run's frames go the same way at the next keeping.
        keepAgain();
        verifyKept(expected, newFrames);
    }

    // A frame of the run before that cannot be moved (the disk refuses) is never written over: its
    // number waits, ticks give it back, the desktop is told, and once the move works the
    // recording goes on from that number.
    void aFrameThatCannotMoveIsNeverWrittenOver()
    {
        const Expected expected = setUp(Setup::Whole);
        Platform platform(m_home.path());
        platform.folders.refused = { QStringLiteral("截图2.jpg") };
        std::set<FileKey> newFrames;
        {
            const auto keeper = platform.keeper();
            QVERIFY(keeper->keep());
            QVERIFY(writeNewFrame(platform, *keeper, 1));
            QVERIFY(!writeNewFrame(platform, *keeper, 2));
            QVERIFY(!writeNewFrame(platform, *keeper, 2));
            QCOMPARE(
                readBytes(ostrel(QStringLiteral("截图2.jpg"))).left(8), QByteArray("frame 2 "));
            QTRY_VERIFY(!platform.notifications().isEmpty());
            QCOMPARE(platform.notifier.notifications.front().first,
                QStringLiteral("上一段录像有画面无法移开"));
            {
                const std::lock_guard<std::mutex> lock(platform.folders.mutex);
                platform.folders.refused.clear();
            }
            QVERIFY(writeNewFrame(platform, *keeper, 2));
            QVERIFY(writeNewFrame(platform, *keeper, 3));
            keeper->waitUntilIdle();
            QTRY_COMPARE(platform.notifications().size(), 2);
        }
        for (const auto& [number, inode] : framesHere())
            newFrames.insert(inode);
        keepAgain();
        verifyKept(expected, newFrames);
    }

    // Where the run before cannot be set aside at all (no folder can be made beside the index:
    // something in the way, a full disk), keep() says so: the new run writes no frame and does not
    // use the index, which is the earlier run's; the next recording tries again.
    void aRunThatCannotBeSetAsideIsLeftAlone_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("something in the way") << false;
        QTest::newRow("a full disk") << true;
    }
    void aRunThatCannotBeSetAsideIsLeftAlone()
    {
        QFETCH(bool, fullDisk);
        std::unique_ptr<TmpfsMount> disk;
        if (fullDisk) {
            disk = std::make_unique<TmpfsMount>(ostrel(), QStringLiteral("size=16m,nr_inodes=200"));
            if (!disk->mounted())
                QSKIP("no tmpfs can be mounted here (not root)");
        }
        setUp(Setup::Whole);
        const QString lumetra = ostrel(QStringLiteral(".lumetra"));
        const QByteArray indexBefore = readBytes(lumetra + QStringLiteral("/index.sqlite"));
        QVERIFY(!indexBefore.isEmpty());
        // Every inode taken, or a file where the keeping's folder goes.
        int fillers = 0;
        if (fullDisk)
            while (writeBytes(ostrel(QStringLiteral("filler-%1").arg(fillers)), QByteArray()))
                ++fillers;
        else
            QVERIFY(writeBytes(lumetra + QStringLiteral("/keeping"), "in the way"));
        Platform platform(m_home.path());
        const auto keeper = platform.keeper();
        QVERIFY(!keeper->keep());
        QVERIFY(!keeper->makeRoomFor(1));
        QVERIFY(!keeper->makeRoomFor(13));
        QTRY_COMPARE(platform.notifications().size(), 1);
        QCOMPARE(
            platform.notifier.notifications.front().first, QStringLiteral("上一段录像无法移开"));
        QCOMPARE(readBytes(lumetra + QStringLiteral("/index.sqlite")), indexBefore);
        QCOMPARE(framesByPlace(m_home.path()).size(), std::size_t(1));
        // The next recording tries again, once there is room.
        if (fullDisk)
            for (int n = 0; n < fillers; ++n)
                QVERIFY(QFile::remove(ostrel(QStringLiteral("filler-%1").arg(n))));
        else
            QVERIFY(QFile::remove(lumetra + QStringLiteral("/keeping")));
        QVERIFY(keeper->keep());
        QVERIFY(keeper->makeRoomFor(1));
        keeper->waitUntilIdle();
        QCOMPARE(keeper->keptRuns().size(), std::size_t(1));
    }

    // An index whose frames are gone (deleted by hand) is no run: it is not the new run's either.
    void anIndexWithoutFramesIsNotTheNewRuns()
    {
        recordEarlierRun(4, kDayMs, true, 1, { { 1, 0, QStringLiteral("secret") } });
        for (int n = 1; n <= 4; ++n)
            QVERIFY(QFile::remove(ostrel(QStringLiteral("截图%1.jpg").arg(n))));
        Platform platform(m_home.path());
        const auto keeper = platform.keeper();
        QVERIFY(keeper->keep());
        keeper->waitUntilIdle();
        QVERIFY(!platform.text.textAt(FrameStore::frameDirectory, 1));
        QVERIFY(keeper->keptRuns().empty());
        QVERIFY(QDir(ostrel(QStringLiteral(".lumetra/keeping"))).isEmpty());
    }

    // Past either limit the oldest kept runs are deleted, whole, each deletion logged and told
    // once; within both, none. Never the run kept just now, nor one in use: the deletions for
    // space stop there, so that no run goes before an older one.
    void deletesWholeRunsOldestFirst_data()
    {
        QTest::addColumn<int>("maxUsePercent");
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<int>("inUse"); // which run (0 the newest, the one kept now), -1 none
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("within both") << 100 << 0 << -1 << QList<int> { 0, 1, 2, 3 };
        QTest::newRow("nothing may be kept") << 0 << 0 << -1 << QList<int> { 0 };
        QTest::newRow("two days") << 100 << 2 << -1 << QList<int> { 0, 1 };
        // Each run takes a quarter of what the file system's 10 % allows at most.
        QTest::newRow("share of the disk") << 7 << 0 << -1 << QList<int> { 0, 1 };
        QTest::newRow("an older one in use") << 0 << 0 << 1 << QList<int> { 0, 1 };
        QTest::newRow("the oldest in use") << 0 << 0 << 3 << QList<int> { 0, 1, 2, 3 };
        QTest::newRow("too old, one in use") << 100 << 1 << 2 << QList<int> { 0, 2 };
    }
    void deletesWholeRunsOldestFirst()
    {
        QFETCH(int, maxUsePercent);
        QFETCH(int, keepDays);
        QFETCH(int, inUse);
        QFETCH(QList<int>, left);
        Platform platform(m_home.path());
        // Run k (0 the newest) began k days and an hour ago.
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        QStringList names;
        for (int k = 0; k < 4; ++k)
            names.append(KeptRunList::nameFor(nowMs - k * 24 * kHourMs - kHourMs));
        for (int k = 3; k >= 1; --k) {
            recordEarlierRun(5, nowMs - k * 24 * kHourMs - kHourMs);
            const auto keeper = platform.keeper({ 100, 0 });
            keeper->keep();
            keeper->waitUntilIdle();
        }
        recordEarlierRun(5, nowMs - kHourMs);
        const std::vector<KeptRun> before = KeptRunList(platform.files, platform.folders).list();
        QCOMPARE(before.size(), std::size_t(3));
        platform.folders.size = before.front().bytes * 4 * 10;
        {
            // A player of another process shows it.
            Platform player(m_home.path());
            const auto viewer = player.keeper();
            const std::unique_ptr<RunUse> use
                = inUse < 0 ? nullptr : viewer->useRun(FrameStore::runDirectory(names[inUse]));
            QVERIFY(inUse < 0 || use);
            const auto keeper = platform.keeper({ maxUsePercent, keepDays });
            QVERIFY(keeper->keep());
            keeper->waitUntilIdle();
            QStringList keptNames;
            for (const KeptRun& run : keeper->keptRuns())
                keptNames.append(run.name);
            QStringList expected;
            for (const int k : left)
                expected.append(names[k]);
            QCOMPARE(keptNames, expected);
            // What went is told once, and logged for lumetra --runs.
            const std::vector<DeletedRun> logged = keeper->deletedRuns();
            QCOMPARE(int(logged.size()), 4 - left.size());
            const auto notes = platform.notifications();
            QCOMPARE(notes.size(), logged.empty() ? 0 : 1);
            for (const DeletedRun& run : logged) {
                QVERIFY(!QFile::exists(kept(run.name)));
                QCOMPARE(run.frames, 5);
                QVERIFY(notes.front().second.contains(run.name));
                QCOMPARE(run.why == DeletedRun::Why::TooOld, keepDays > 0);
            }
        }
        QCOMPARE(framesHere().size(), std::size_t(0));
        // The run kept just now goes at a later start, when it is no longer new.
        if (maxUsePercent == 0 && inUse < 0) {
            const auto keeper = platform.keeper({ 0, 0 });
            keeper->startUp();
            keeper->waitUntilIdle();
            QVERIFY(keeper->keptRuns().empty());
            QCOMPARE(keeper->deletedRuns().size(), std::size_t(4));
        }
    }

    // With text reading off, the runs kept keep no text: not in the index, nor in its file.
    void forgetsTheTextOfRunsItKeeps()
    {
        setUp(Setup::TwoInOneIndex);
        Platform platform(m_home.path());
        {
            const auto keeper = platform.keeper({}, true);
            QVERIFY(keeper->keep());
            keeper->waitUntilIdle();
            QCOMPARE(keeper->keptRuns().size(), std::size_t(2));
        }
        for (const QString& name : QDir(ostrel(QStringLiteral("以前的录像")))
                                       .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString run = kept(name);
            QVERIFY(!platform.text.textAt(FrameStore::runDirectory(name), 1));
            QByteArray bytes;
            for (const QString& file :
                QDir(run + QStringLiteral("/.lumetra")).entryList(QDir::Files))
                bytes += readBytes(run + QStringLiteral("/.lumetra/") + file);
            for (const char* word : { "alpha", "bravo", "charlie" })
                QVERIFY2(!bytes.contains(word), word);
        }
    }

    // A run copied into the kept runs by hand has no summary: the listing counts it and writes
    // nothing (it runs at every keystroke of a search); a start writes its summary.
    void listingWritesNothing()
    {
        const QString run = kept(QStringLiteral("copied by hand"));
        QVERIFY(QDir().mkpath(run));
        for (int n = 1; n <= 3; ++n) {
            QVERIFY(writeBytes(run + QStringLiteral("/截图%1.jpg").arg(n), "frame"));
            setModified(run + QStringLiteral("/截图%1.jpg").arg(n), kDayMs + n * 1000);
        }
        const auto entries = [&] {
            QStringList found;
            QDirIterator it(ostrel(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext())
                found.append(it.next());
            found.sort();
            return found;
        };
        const QStringList before = entries();
        Platform platform(m_home.path());
        const auto keeper = platform.keeper();
        for (int i = 0; i < 2; ++i) {
            const std::vector<KeptRun> runs = keeper->keptRuns();
            QCOMPARE(runs.size(), std::size_t(1));
            QCOMPARE(runs.front().frames, 3);
            QCOMPARE(runs.front().firstMs, kDayMs + 1000);
            QCOMPARE(runs.front().lastMs, kDayMs + 3000);
        }
        QCOMPARE(entries(), before);
        keeper->startUp();
        keeper->waitUntilIdle();
        QVERIFY(QFile::exists(run + QStringLiteral("/.lumetra/run")));
        QCOMPARE(keeper->keptRuns().front().lastMs, kDayMs + 3000);
    }

    // The frame folder may be a symbolic link to another disk: the earlier run is kept there, in
    // the folder the link leads to.
    void keepsBehindALinkedFrameFolder()
    {
        QTemporaryDir disk;
        QDir(ostrel()).removeRecursively();
        QVERIFY(QFile::link(disk.path(), ostrel()));
        const Expected earlier = setUp(Setup::Whole);
        Platform platform(m_home.path());
        {
            const auto keeper = platform.keeper();
            QVERIFY(keeper->keep());
            QVERIFY(writeNewFrame(platform, *keeper, 1));
            keeper->waitUntilIdle();
        }
        QVERIFY(QFileInfo(ostrel()).isSymLink());
        QVERIFY(QFile::exists(
            disk.filePath(QStringLiteral("以前的录像/2026-12-01 09.00.00/截图6.jpg"))));
        std::set<FileKey> newFrames { keyOf(ostrel(QStringLiteral("截图1.jpg"))) };
        keepAgain();
        verifyKept(earlier, newFrames);
    }
};

namespace {

// The child of keepInAProcess: a start of the program whose keeper is killed at a step.
int keepAndDieAt(int killAt, const QString& home)
{
    Platform platform(home);
    const auto keeper = platform.keeper();
    std::atomic<int> steps { 0 };
    keeper->setStepHook([&](const QString&) {
        if (++steps == killAt)
            ::raise(SIGKILL);
    });
    if (keeper->keep())
        for (int n = 1; n <= 3; ++n)
            writeNewFrame(platform, *keeper, n);
    keeper->waitUntilIdle();
    return steps;
}

} // namespace

// A recorder that reads text and is killed: a stretch from frame first on, in the frame folder's
// index, whose write-ahead log keeps it.
int writeTextAndDie(const QString& home, int first, qint64 capturedMs, const QByteArray& text)
{
    const QByteArray path
        = QFile::encodeName(home + QStringLiteral("/Ostrel/.lumetra/index.sqlite"));
    sqlite3* database = nullptr;
    if (sqlite3_open(path.constData(), &database) != SQLITE_OK)
        return 1;
    const QByteArray sql = "PRAGMA wal_autocheckpoint=0; UPDATE texts SET last_frame = "
        + QByteArray::number(first - 1) + " WHERE last_frame IS NULL; "
        + "INSERT INTO texts(first_frame, last_frame, captured_ms, content, words) VALUES("
        + QByteArray::number(first) + ", NULL, " + QByteArray::number(capturedMs) + ", '" + text
        + "', x'');";
    if (sqlite3_exec(database, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return 2;
    ::_exit(0);
}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--keep-and-die-at")
        return keepAndDieAt(QByteArray(argv[2]).toInt(), QFile::decodeName(argv[3]));
    if (argc == 6 && QByteArray(argv[1]) == "--write-text-and-die")
        return writeTextAndDie(QFile::decodeName(argv[2]), QByteArray(argv[3]).toInt(),
            QByteArray(argv[4]).toLongLong(), argv[5]);
    // The disks the tests mount are theirs alone, and go with the test whatever becomes of it.
    if (::unshare(CLONE_NEWNS) == 0)
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    TestRuns test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_runs.moc"
