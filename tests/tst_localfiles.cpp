/*
 * Tests the file layer on real folders in a temporary home, and the per-folder instance lock in a
 * temporary run folder. Covered: mapping drive-letter path texts to local paths, matching names
 * and wildcards without regard to Latin case, writing, replacing, linking and reading files, the
 * modes given to what is written, refusing to write through links, clearing leftover temporary
 * files, the free-space reserve, and how long directories stay open. init clears the folders
 * before each slot, so slots share m_home and m_run but no files. The helpers in the anonymous
 * namespace build what the slots check: ended processes, file ages, descriptor counts, a seccomp
 * filter and a child writer reached through two pipes. Slots that need a tmpfs mount or a seccomp
 * filter skip where these are refused.
 */
#include "platform/files/CaseInsensitivePath.h"
#include "platform/files/DiskReserve.h"
#include "platform/files/FileDescriptor.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalInstanceLock.h"
#include "platform/files/PathMapping.h"
#include "platform/files/ReplacingFile.h"

#include "FileFixtures.h"
#include "LockHolder.h"
#include "TmpfsMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstddef>
#include <ctime>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// Who holds the folder's lock before a test takes it.
enum class LockHolding { None, Object, ObjectReleased, ObjectGone, Process, ProcessEnded };
// What XDG_RUNTIME_DIR names.
enum class RuntimeFolder { Private, OpenToOthers, Unset, LinkInTheWay };

// Returns only the permission bits, since the mask 07777 drops the file type. lstat reads a link's
// own mode, not its target's. The result is unchecked, so a missing path keeps the zeroed struct
// and reads as mode 0.
int modeOf(const QString& path)
{
    struct stat info { };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 07777);
}

// The number of a process that has ended.
pid_t finishedProcess()
{
    // The child exits at once and waitpid reaps it, so the returned number names no running
    // process. The clean-up tests use it for leftover names whose writer has ended.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// How many of this process's descriptors are open on the directory at path.
int descriptorsOf(const QString& path)
{
    // canonicalFilePath resolves links and dot parts so it compares equal with the absolute
    // targets that /proc/self/fd shows. Each equal comparison adds 1 to count.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& fd :
        descriptors.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        count += QFile::symLinkTarget(descriptors.filePath(fd)) == target;
    return count;
}

// f_blocks times f_frsize is the file system's total size, not its free space;
// DiskReserve::reserveFor takes this total.
qint64 diskBytes(const QString& path)
{
    struct statvfs space { };
    ::statvfs(QFile::encodeName(path).constData(), &space);
    return qint64(space.f_blocks) * qint64(space.f_frsize);
}

// Writes a file that leaves free bytes free on its file system, give or take a block.
bool fillUntilFree(const QString& file, qint64 free)
{
    // Opened before statvfs, so the space counted is the space left once the file exists.
    QFile filler(file);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    struct statvfs space { };
    ::statvfs(QFile::encodeName(file).constData(), &space);
    // f_bavail counts only the blocks an unprivileged writer may use. With 7 MiB available and
    // free at 5 MiB, the file gets 2 MiB; when free is already more than available, nothing is
    // written.
    const qint64 available = qint64(space.f_bavail) * qint64(space.f_frsize);
    return filler.write(QByteArray(qMax<qint64>(0, available - free), 'x')) >= 0 && filler.flush();
}

// Refuses unnamed files (O_TMPFILE) to this process from now on, as file systems without them
// do. A filter for a test, not a guard: calls of another architecture's numbers need no check.
bool refuseUnnamedFiles()
{
    // The half of openat's 64-bit flags that holds O_TMPFILE.
    const quint32 flagsAt
        = offsetof(seccomp_data, args[2]) + (Q_BYTE_ORDER == Q_BIG_ENDIAN ? sizeof(quint32) : 0);
    // Loads the call number. When it is not openat, the jump skips three steps to ALLOW. Otherwise
    // it loads the flags word and tests the bits of O_TMPFILE other than O_DIRECTORY. Testing all
    // of them would also match a plain directory open, which shares O_DIRECTORY. When a bit is
    // set, the call fails with EOPNOTSUPP; when none is, it is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagsAt),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The count is taken from the array, so adding a step keeps the program length right.
    const sock_fprog program { sizeof(filter) / sizeof(filter[0]), filter };
    // An unprivileged process may install a seccomp filter only after PR_SET_NO_NEW_PRIVS. The
    // filter cannot be removed later, which is why only the forked writer calls this.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The writer of holdsItsTemporaryFileLocked, in a process of its own: makes the temporary file of
// the frame 截图1.jpg in folder and writes it, tells its descriptor on ready (-1 when it could not,
// -2 when unnamed files could not be refused), and commits it once released. Its exit status: 0
// when committed.
int writeWhenReleased(const QByteArray& folder, bool refuseUnnamed, int ready, int release)
{
    // An O_PATH descriptor of the folder, enough to name files in it, which ReplacingFile takes as
    // the directory it writes in.
    const FileDescriptor directory(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::optional<ReplacingFile> file;
    // Starts at -2, so a filter that could not be installed is reported as such. The emplace below
    // then never runs and file stays empty.
    int told = -2;
    if (!refuseUnnamed || refuseUnnamedFiles()) {
        file.emplace(directory.get(), "截图1.jpg", ".lumetra-", ".tmp");
        told = file->descriptor() >= 0 && ::write(file->descriptor(), "frame", 5) == 5
            ? file->descriptor()
            : -1;
    }
    char byte = 0;
    // Tells the parent the descriptor, or a negative code, and returns at once when it is
    // negative, so file is dereferenced only when it was made. read blocks until the parent writes
    // a byte. It returns 0 when the parent closes its end, and then the writer exits 1 without
    // committing.
    if (::write(ready, &told, sizeof told) != sizeof told || told < 0
        || ::read(release, &byte, 1) != 1)
        return 1;
    // Exit status 0 only when the commit succeeds; the parent reads it through waitpid.
    return file->commit(true) ? 0 : 1;
}

// Whether another lock of the file at path, exclusive or shared, is refused for one held already.
bool lockRefused(const QString& path)
{
    // A fresh open makes a new open file description. flock locks on another description conflict
    // with it even within one process, and the writer's unnamed file is reached through
    // /proc/<pid>/fd.
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // Both an exclusive and a shared attempt must fail with EWOULDBLOCK. A shared lock held
    // elsewhere would let the shared attempt succeed, so true means the holder's lock is
    // exclusive.
    for (const int operation : { LOCK_EX | LOCK_NB, LOCK_SH | LOCK_NB })
        if (!file.valid() || ::flock(file.get(), operation) == 0 || errno != EWOULDBLOCK)
            return false;
    return true;
}

// Sets both access and modification time to now minus seconds, in whole seconds. Flag 0 follows a
// link at path.
bool setAge(const QString& path, int seconds)
{
    const struct timespec then[2]
        = { { std::time(nullptr) - seconds, 0 }, { std::time(nullptr) - seconds, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), then, 0) == 0;
}

} // namespace

// Each slot works in Ostrel under m_home, which init empties first. Path texts like D:\Ostrel
// reach it through a PathMapping rooted at home().
class TestLocalFiles : public QObject {
    Q_OBJECT

private:
    // Maps to home()/Ostrel through PathMapping; every lock slot uses this one folder, so all of
    // them meet at the same lock file.
    static inline const QString kLockedFolder = QStringLiteral("D:\\Ostrel");

    // The fake home that PathMapping maps drive letters into.
    QTemporaryDir m_home;
    QString home() const { return m_home.path(); }
    // Where the lock file lies: private (0700), as the runtime folder is.
    QTemporaryDir m_run;
    // Handed to LocalInstanceLock as the folder for its lock file and socket.
    QString runFolder() const { return m_run.path(); }
    // The lock file of a folder, made by a lock taken and let go.
    QString lockFileOf(const QString& folder) const
    {
        // Taken so the file exists and its path is known; the object is gone at return, so the
        // lock is free again for the caller to hold or plant over.
        LocalInstanceLock lock(home(), folder, runFolder());
        lock.take();
        return lock.lockPath();
    }
    // An empty name gives the folder itself, not a path ending in a slash.
    QString ostrel(const QString& name = {}) const
    {
        return home() + QStringLiteral("/Ostrel") + (name.isEmpty() ? QString() : '/' + name);
    }
    // Lists dot files only, where the writers' temporary files live, sorted by name so that two
    // listings compare equal.
    QStringList hiddenFiles() const
    {
        return QDir(ostrel()).entryList(
            { ".*" }, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    // A link left at the folder's name is removed as a link before the folders are cleared by
    // name. The run folder's entries, lock files included, are removed one by one, so every lock
    // slot starts with no lock file.
    void init()
    {
        if (QFileInfo(ostrel()).isSymLink())
            QFile::remove(ostrel());
        for (const char* name : { "Ostrel.old", "shared.old" })
            QDir(home() + '/' + QLatin1String(name)).removeRecursively();
        QDir(ostrel()).removeRecursively();
        QDir(home() + QStringLiteral("/ostrel")).removeRecursively();
        QDir(home() + QStringLiteral("/shared")).removeRecursively();
        for (const QString& name :
            QDir(runFolder())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            QFile::remove(runFolder() + '/' + name);
    }

    // The drive letter, in either case, becomes the mapping's root, and backslashes become
    // slashes. The root's trailing slash is not doubled: "/home/u/" with D:\Ostrel gives
    // "/home/u/Ostrel". A text with no drive keeps its relative form and only its slashes change.
    void mapsPathTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("directory") << "D:\\Ostrel"
                                   << "/home/u/Ostrel";
        QTest::newRow("frame") << "D:\\Ostrel\\截图1.jpg"
                               << "/home/u/Ostrel/截图1.jpg";
        QTest::newRow("pattern") << "D:\\Ostrel\\*.jpg"
                                 << "/home/u/Ostrel/*.jpg";
        QTest::newRow("lower-case drive") << "d:\\a"
                                          << "/home/u/a";
        QTest::newRow("no drive") << "a\\b"
                                  << "a/b";
    }

    void mapsPathTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PathMapping(QStringLiteral("/home/u/")).localPath(text), expected);
    }

    // Only Latin letters are folded. "café" and "CAFÉ" differ at é and É, and two different
    // Chinese characters never match.
    void matchesNamesWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("match");
        QTest::newRow("extension") << "截图.bmp"
                                   << "截图.BMP" << true;
        QTest::newRow("mixed") << "Ostrel"
                               << "oSTREL" << true;
        QTest::newRow("Latin letters only") << "café"
                                            << "CAFÉ" << false;
        QTest::newRow("other name") << "截图1.jpg"
                                    << "截图2.jpg" << false;
        QTest::newRow("other length") << "a.jpg"
                                      << "a.jpgx" << false;
        QTest::newRow("Chinese is caseless") << "截图"
                                             << "截圖" << false;
    }

    void matchesNamesWithoutRegardToCase()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, match);
        QCOMPARE(CaseInsensitivePath::namesMatch(a, b), match);
    }

    // * matches any run, the empty one included, so ".jpg" matches *.jpg; ? matches exactly one
    // character. A match must cover the whole name, so "a.jpg.tmp" fails. The backtracking row
    // needs the second * to give way. In "xaxxab" the first a found after it leaves "xab", then
    // "b" alone; the match only succeeds when * takes "xxa" before the final b.
    void matchesWildcards_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        QTest::newRow("*.jpg") << "*.jpg"
                               << "截图1.jpg" << true;
        QTest::newRow("*.jpg upper") << "*.jpg"
                                     << "A.JPG" << true;
        QTest::newRow("only the extension") << "*.jpg"
                                            << ".jpg" << true;
        QTest::newRow("not a suffix") << "*.jpg"
                                      << "a.jpg.tmp" << false;
        QTest::newRow("bitmap") << "*.jpg"
                                << "截图.bmp" << false;
        QTest::newRow("?") << "截图?.jpg"
                           << "截图7.jpg" << true;
        QTest::newRow("? needs one") << "截图?.jpg"
                                     << "截图.jpg" << false;
        QTest::newRow("two stars") << "*图*.jpg"
                                   << "截图12.jpg" << true;
        QTest::newRow("backtracking") << "*a*b"
                                      << "xaxxab" << true;
    }

    void matchesWildcards()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, match);
        QCOMPARE(CaseInsensitivePath::wildcardMatch(pattern, name), match);
    }

    // Short names are found by trying spellings, long ones by listing; the folder is "ostrel"
    // while the texts say Ostrel or OSTREL.
    void findsEntriesUnderAnotherCase()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("ostrel")));
        QVERIFY(writeBytes(home() + QStringLiteral("/ostrel/截图.bmp"), "x"));
        // Names with many letters are found by listing the directory, short ones by spelling.
        QVERIFY(writeBytes(home() + QStringLiteral("/ostrel/AVeryLongName.TXT"), "y"));
        const PathMapping paths(home());
        const auto located = [&](const QString& text) {
            // place.exists tells whether the name was found; place.name is the spelling on disk.
            const PathMapping::Place place = paths.locate(text);
            return place.exists ? place.name : QString();
        };
        QCOMPARE(located(QStringLiteral("D:\\Ostrel\\截图.BMP")), QStringLiteral("截图.bmp"));
        QCOMPARE(located(QStringLiteral("D:\\OSTREL\\averylongname.txt")),
            QStringLiteral("AVeryLongName.TXT"));
        QCOMPARE(located(QStringLiteral("D:\\Ostrel\\截图1.jpg")), QString());
        // A missing file in an existing folder still yields the open directory and the name as
        // written, so a write can create it there. A missing folder yields no valid directory.
        const PathMapping::Place missing = paths.locate(QStringLiteral("D:\\Ostrel\\截图1.jpg"));
        QVERIFY(missing.directory.valid());
        QCOMPARE(missing.name, QStringLiteral("截图1.jpg"));
        QVERIFY(!paths.locate(QStringLiteral("D:\\Missing\\截图1.jpg")).directory.valid());
    }

    // Two spellings of one name in the folder: every text of the name reaches the same one, for
    // reading and writing alike, and the others are left alone.
    void oneSpellingServesEveryText_data()
    {
        QTest::addColumn<QStringList>("spellings");
        QTest::addColumn<QString>("reached");
        QTest::newRow("bitmap") << QStringList { "截图.BMP", "截图.bmp" } << "截图.bmp";
        QTest::newRow("mixed") << QStringList { "截图.Bmp", "截图.BMp", "截图.bMP" } << "截图.bMP";
        QTest::newRow("frame") << QStringList { "截图5.JPG", "截图5.jPg" } << "截图5.jPg";
        QTest::newRow("long name, listed")
            << QStringList { "ABCDEFGH.TXT", "abcdefgh.TXT", "aBCDEFGH.txt" } << "abcdefgh.TXT";
    }

    // Every spelling's lower- and upper-case text is used for writing, and each write must read
    // back through all texts alike. In every data row the spelling reached is the one that sorts
    // last by character code.
    void oneSpellingServesEveryText()
    {
        QFETCH(QStringList, spellings);
        QFETCH(QString, reached);
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        for (const QString& name : spellings)
            QVERIFY(writeBytes(ostrel(name), "old " + name.toUtf8()));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QStringList texts;
        for (const QString& name : spellings)
            texts << QStringLiteral("D:\\Ostrel\\") + name.toLower()
                  << QStringLiteral("D:\\Ostrel\\") + name.toUpper();
        for (const QString& writeText : texts) {
            const QByteArray content = "written through " + writeText.toUtf8();
            QVERIFY(files.writeFile(writeText, content));
            for (const QString& readText : texts)
                QCOMPARE(files.readFile(readText), content);
            QCOMPARE(readBytes(ostrel(reached)), content);
            // replaceFile must land on the same spelling as writeFile; otherwise the reads below
            // would find the content written just before.
            QVERIFY(files.replaceFile(writeText, content.constData(), content.size()));
            for (const QString& readText : texts)
                QCOMPARE(files.readFile(readText), content);
        }
        // The spellings not reached still hold their "old" content, so no text reached them.
        for (const QString& name : spellings)
            if (name != reached)
                QCOMPARE(readBytes(ostrel(name)), "old " + name.toUtf8());
    }

    // Writes 5000 bytes, then five, then none. The reads show the file is cut to the new length,
    // and the unchanged inode shows it was rewritten, not replaced.
    void writesInPlace()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        const QString text = QStringLiteral("D:\\Ostrel\\截图.bmp");
        QVERIFY(files.writeFile(text, QByteArray(5000, 'a')));
        const ino_t inode = inodeOf(ostrel(QStringLiteral("截图.bmp")));
        QVERIFY(files.writeFile(text, "short"));
        QCOMPARE(files.readFile(text), QByteArray("short"));
        QVERIFY(files.writeFile(text, QByteArray()));
        QCOMPARE(QFileInfo(ostrel(QStringLiteral("截图.bmp"))).size(), 0);
        QCOMPARE(inodeOf(ostrel(QStringLiteral("截图.bmp"))), inode);
    }

    // Screenshots are the user's alone, whatever the umask lets others read; a folder the user
    // made keeps the mode they gave it.
    void keepsWhatItWritesPrivate()
    {
        // With umask 022 an ordinary create would give 0755 and 0644; the test expects 0700 and
        // 0600 regardless.
        const mode_t umaskBefore = ::umask(022);
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QVERIFY(files.makeDirectory(QStringLiteral("D:\\Ostrel")));
        QCOMPARE(modeOf(ostrel()), 0700);
        QVERIFY(files.writeFile(QStringLiteral("D:\\Ostrel\\截图.bmp"), "bitmap"));
        QCOMPARE(modeOf(ostrel(QStringLiteral("截图.bmp"))), 0600);
        QVERIFY(files.replaceFile(QStringLiteral("D:\\Ostrel\\截图1.jpg"), "frame", 5));
        QCOMPARE(modeOf(ostrel(QStringLiteral("截图1.jpg"))), 0600);
        // A bitmap left readable by an older version is made private at the next write.
        QCOMPARE(
            ::chmod(QFile::encodeName(ostrel(QStringLiteral("截图.bmp"))).constData(), 0644), 0);
        QVERIFY(files.writeFile(QStringLiteral("D:\\Ostrel\\截图.bmp"), "again"));
        QCOMPARE(modeOf(ostrel(QStringLiteral("截图.bmp"))), 0600);

        // A folder that already exists with 0755 keeps that mode after makeDirectory succeeds on
        // it.
        QVERIFY(QDir(home()).mkpath(QStringLiteral("shared")));
        QCOMPARE(
            ::chmod(QFile::encodeName(home() + QStringLiteral("/shared")).constData(), 0755), 0);
        QVERIFY(files.makeDirectory(QStringLiteral("D:\\shared")));
        QCOMPARE(modeOf(home() + QStringLiteral("/shared")), 0755);
        ::umask(umaskBefore);
    }

    // A link planted under a file's name is replaced by the file, never written through; so is a
    // second hard link, which a write in place would change too.
    void neverWritesThroughALink_data()
    {
        // inPlace picks writeFile on the bitmap; otherwise replaceFile on a frame.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("symbolic link, bitmap") << "symbolic" << true;
        QTest::newRow("symbolic link, frame") << "symbolic" << false;
        QTest::newRow("dangling symbolic link, bitmap") << "dangling" << true;
        QTest::newRow("hard link, bitmap") << "hard" << true;
    }

    // The victim lies outside the folder. In the dangling row it is never made, so a write through
    // the link would create it.
    void neverWritesThroughALink()
    {
        QFETCH(QString, link);
        QFETCH(bool, inPlace);
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const QString victim = home() + QStringLiteral("/victim.txt");
        QFile::remove(victim);
        if (link != QLatin1String("dangling"))
            QVERIFY(writeBytes(victim, "precious"));
        const QString name = inPlace ? QStringLiteral("截图.bmp") : QStringLiteral("截图1.jpg");
        const QByteArray planted = QFile::encodeName(ostrel(name));
        if (link == QLatin1String("hard"))
            QCOMPARE(::link(QFile::encodeName(victim).constData(), planted.constData()), 0);
        else
            QCOMPARE(::symlink(QFile::encodeName(victim).constData(), planted.constData()), 0);

        const PathMapping paths(home());
        LocalFileSystem files(paths);
        const QString text = QStringLiteral("D:\\Ostrel\\") + name;
        const QByteArray content = "captured";
        QVERIFY(inPlace ? files.writeFile(text, content)
                        : files.replaceFile(text, content.constData(), content.size()));
        // The name must end up a regular file holding the new content with mode 0600, and the
        // victim untouched or still absent.
        if (link == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(victim));
        else
            QCOMPARE(readBytes(victim), QByteArray("precious"));
        QVERIFY(!QFileInfo(ostrel(name)).isSymLink());
        QCOMPARE(readBytes(ostrel(name)), content);
        QCOMPARE(modeOf(ostrel(name)), 0600);
        QFile::remove(victim);
    }

    // What killed processes left: removed before the first frame is written, whatever the number
    // in its name and its age, unless a writer may still hold it. A running writer holds its file
    // locked, and sets it up under mode 0000 before that.
    void clearsOnlyWhatNoWriterHolds_data()
    {
        // Rows marked removed are plain leftovers, whatever their age or the number in their name,
        // even process 1, which runs. Kept are a file locked by a writer, one still at mode 0000,
        // one with a second name, a video part file, and a name not of the .lumetra- form.
        QTest::addColumn<QString>("name"); // %1: the number of a process that has ended
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("removed");
        const auto row
            = [](const char* title, const char* name, const char* state, int age, bool removed) {
                  QTest::newRow(title)
                      << QString::fromUtf8(name) << QString::fromUtf8(state) << age << removed;
              };
        row("of an ended process, old", ".lumetra-%1-3.tmp", "left", 3600, true);
        row("of a running process (init), new", ".lumetra-1-7.tmp", "left", 0, true);
        row("of an older version", ".lumetra-write.tmp", "left", 0, true);
        row("locked by a running writer, named after an ended process, hours old",
            ".lumetra-%1-4.tmp", "locked", 3 * 3600, false);
        row("mode 0000, old", ".lumetra-%1-5.tmp", "mode 0000", 3600, false);
        row("a second name of a frame, being renamed into place", ".lumetra-%1-6.tmp", "linked",
            3600, false);
        row("an export's video in the making", ".lumetra-video-%1-1.part", "left", 3600, false);
        row("not ours", ".other.tmp", "left", 3600, false);
    }

    void clearsOnlyWhatNoWriterHolds()
    {
        QFETCH(QString, name);
        QFETCH(QString, state);
        QFETCH(int, ageSeconds);
        QFETCH(bool, removed);
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const pid_t gone = finishedProcess();
        QVERIFY(gone > 0);
        // replace also changes name itself, which is no longer used after this.
        const QString path = ostrel(name.replace(QLatin1String("%1"), QString::number(gone)));
        QVERIFY(writeBytes(path, "partial"));
        std::optional<LockHolder> writer;
        if (state == QLatin1String("locked")) {
            // In this row the locked file's name carries an ended process's number and it is hours
            // old, so only the lock can keep it.
            writer.emplace(path);
            QVERIFY(writer->locked());
        }
        if (state == QLatin1String("mode 0000"))
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        // A hard link gives the leftover a second name; it is kept.
        if (state == QLatin1String("linked"))
            QCOMPARE(::link(QFile::encodeName(path).constData(),
                         QFile::encodeName(ostrel(QStringLiteral("截图9.jpg"))).constData()),
                0);
        QVERIFY(setAge(path, ageSeconds));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        // The first replace of a run starts the folder's clean-up; waitForCleanUps waits for it to
        // end before the check.
        QVERIFY(files.replaceFile(QStringLiteral("D:\\Ostrel\\截图1.jpg"), "x", 1));
        files.waitForCleanUps();
        QCOMPARE(QFileInfo::exists(path), !removed);
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图1.jpg"))), QByteArray("x"));
    }

    // Once a run: the folder is not listed again at every frame.
    void clearsAFolderOnceARun()
    {
        // Each pass makes a new LocalFileSystem: its first replace clears the leftover, and the
        // later linkFile leaves the one written again. The second pass shows that a new object
        // clears again.
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const QString leftover = ostrel(QStringLiteral(".lumetra-4242-1.tmp"));
        const PathMapping paths(home());
        for (int run = 1; run <= 2; ++run) {
            LocalFileSystem files(paths);
            QVERIFY(writeBytes(leftover, "partial"));
            QVERIFY(files.replaceFile(QStringLiteral("D:\\Ostrel\\截图1.jpg"), "x", 1));
            files.waitForCleanUps();
            QVERIFY(!QFileInfo::exists(leftover));
            QVERIFY(writeBytes(leftover, "partial"));
            QVERIFY(files.linkFile(
                QStringLiteral("D:\\Ostrel\\截图1.jpg"), QStringLiteral("D:\\Ostrel\\截图2.jpg")));
            files.waitForCleanUps();
            QVERIFY(QFileInfo::exists(leftover));
        }
    }

    // A writer holds its temporary file locked from before another process could reach it until
    // it is in place, unnamed (O_TMPFILE) or named alike: a recorder that starts on the folder
    // meanwhile leaves it, and the frame arrives.
    void holdsItsTemporaryFileLocked_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed") << true;
        QTest::newRow("named, where unnamed files are refused") << false;
    }

    // The parent reads the writer's descriptor, looks at the folder and the lock while the writer
    // waits, runs a recorder on the folder, and only then lets the writer commit.
    void holdsItsTemporaryFileLocked()
    {
        QFETCH(bool, unnamed);
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const QByteArray folder = QFile::encodeName(ostrel());
        int ready[2];
        int release[2];
        QCOMPARE(::pipe2(ready, O_CLOEXEC), 0);
        QCOMPARE(::pipe2(release, O_CLOEXEC), 0);
        const pid_t writer = ::fork();
        // The child leaves through _exit so that it never returns into the test framework.
        if (writer == 0) {
            // Its own copy of the other end would keep the release from ever reading as the end.
            ::close(release[1]);
            ::close(ready[0]);
            ::_exit(writeWhenReleased(folder, !unnamed, ready[1], release[0]));
        }
        ::close(ready[1]);
        ::close(release[0]);
        int status = -1;
        // Closing release[1] ends a writer still waiting, since its read then returns 0.
        // release[1] is set to -1 so a second call does nothing.
        const auto reap = [&] {
            if (release[1] < 0)
                return;
            ::close(std::exchange(release[1], -1));
            ::close(ready[0]);
            ::waitpid(writer, &status, 0);
        };
        // Runs reap when a check returns early, so the child is never left blocked. After the
        // normal reap it finds release[1] at -1 and returns.
        const auto reapOnFailure = qScopeGuard(reap);
        int descriptor = -1;
        QCOMPARE(::read(ready[0], &descriptor, sizeof descriptor), ssize_t(sizeof descriptor));
        // -2 comes only from a writer whose filter was refused.
        if (descriptor == -2)
            QSKIP("no seccomp filter here to refuse unnamed files");
        QVERIFY(descriptor >= 0);

        const QStringList names = hiddenFiles();
        // An unnamed file has no entry in the folder; a named one has exactly one.
        QCOMPARE(names.size(), unnamed ? 0 : 1);
        // /proc/<pid>/fd/<n> opens the writer's file anew even when it has no name, so the lock is
        // checked in both rows.
        QVERIFY(lockRefused(QStringLiteral("/proc/%1/fd/%2").arg(writer).arg(descriptor)));
        if (!unnamed) {
            QVERIFY(names[0].startsWith(QStringLiteral(".lumetra-%1-").arg(writer)));
            QVERIFY(lockRefused(ostrel(names[0])));
            QCOMPARE(modeOf(ostrel(names[0])), 0600);
        }
        {
            const PathMapping paths(home());
            LocalFileSystem files(paths);
            // A recorder starting on the folder meanwhile; its replace starts a clean-up that must
            // leave the writer's file alone.
            QVERIFY(files.replaceFile(QStringLiteral("D:\\Ostrel\\截图2.jpg"), "x", 1));
        }
        QCOMPARE(hiddenFiles(), names);

        QCOMPARE(::write(release[1], "c", 1), ssize_t(1));
        reap();
        // Exit status 0 means the writer's commit succeeded.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图1.jpg"))), QByteArray("frame"));
        // After the commit no temporary file remains in the folder.
        QCOMPARE(hiddenFiles(), QStringList());
    }

    void readsNothingFromWhatIsNoFile()
    {
        // A directory named like a frame, a pipe, a missing file and a missing folder each read as
        // empty. A write into the missing folder fails rather than making it.
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel/截图1.jpg")));
        // A pipe is opened without waiting for a writer, and read as nothing.
        QCOMPARE(
            ::mkfifo(QFile::encodeName(ostrel(QStringLiteral("截图3.jpg"))).constData(), 0600), 0);
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QCOMPARE(files.readFile(QStringLiteral("D:\\Ostrel\\截图3.jpg")), QByteArray());
        QCOMPARE(files.readFile(QStringLiteral("D:\\Ostrel\\截图1.jpg")), QByteArray());
        QCOMPARE(files.readFile(QStringLiteral("D:\\Ostrel\\截图2.jpg")), QByteArray());
        QCOMPARE(files.readFile(QStringLiteral("D:\\Nowhere\\截图2.jpg")), QByteArray());
        QVERIFY(!files.writeFile(QStringLiteral("D:\\Nowhere\\截图2.jpg"), "x"));
    }

    // What a file is: the same from a read and from a look-up, shared by its names.
    void tellsWhatAFileIs()
    {
        // 截图2.JPG is a hard link to 截图1.jpg; 截图3.jpg holds the same bytes but is another file. So
        // sameFileAs compares identity, not content, and the text 截图2.jpg reaches 截图2.JPG.
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图1.jpg")), "twelve bytes"));
        QVERIFY(setAge(ostrel(QStringLiteral("截图1.jpg")), 90));
        QCOMPARE(::link(QFile::encodeName(ostrel(QStringLiteral("截图1.jpg"))).constData(),
                     QFile::encodeName(ostrel(QStringLiteral("截图2.JPG"))).constData()),
            0);
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图3.jpg")), "twelve bytes"));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QByteArray bytes;
        FileInfo read;
        QVERIFY(files.readFileInto(QStringLiteral("D:\\Ostrel\\截图1.jpg"), bytes, &read));
        const std::optional<FileInfo> first
            = files.fileInfo(QStringLiteral("D:\\Ostrel\\截图1.jpg"));
        QVERIFY(first);
        QCOMPARE(read.inode, std::uint64_t(inodeOf(ostrel(QStringLiteral("截图1.jpg")))));
        QCOMPARE(first->inode, read.inode);
        // "twelve bytes" is 12 bytes long.
        QCOMPARE(first->size, 12);
        // The file's age was set to 90 seconds; whole seconds are compared.
        QCOMPARE(first->modifiedNs / 1000000000, std::int64_t(std::time(nullptr) - 90));
        QVERIFY(files.fileInfo(QStringLiteral("D:\\Ostrel\\截图2.jpg"))->sameFileAs(*first));
        QVERIFY(!files.fileInfo(QStringLiteral("D:\\Ostrel\\截图3.jpg"))->sameFileAs(*first));
        QVERIFY(!files.fileInfo(QStringLiteral("D:\\Ostrel\\截图4.jpg")));
    }

    // Below the reserve, new bytes are refused unless the caller may use it; a link, which adds
    // no bytes, is not.
    void keepsTheReserveForNewBytesOnly()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        // A 40 MiB tmpfs over the folder, so the test can fill a file system without filling the
        // real disk.
        const TmpfsMount disk(ostrel(), QStringLiteral("size=40m"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        const QString first = QStringLiteral("D:\\Ostrel\\截图1.jpg");
        QVERIFY(files.replaceFile(first, "frame", 5));
        QVERIFY(!files.belowReserve(first));
        // The rows of keepsAReserveOfFreeSpace give 15 % for small disks, so 40 MiB (41943040
        // bytes) gives 6291456. The filler leaves 1 MiB less than that free, about 5 MiB.
        const qint64 reserve = DiskReserve::reserveFor(diskBytes(ostrel()));
        QVERIFY(fillUntilFree(ostrel(QStringLiteral("filler")), reserve - (1 << 20)));
        // The free space read before is kept until kRefresh has passed; the wait lets it be read
        // anew.
        QThread::msleep(DiskReserve::kRefresh.count() + 50); // the free space read anew

        QVERIFY(files.belowReserve(first));
        QVERIFY(!files.replaceFile(QStringLiteral("D:\\Ostrel\\截图2.jpg"), "frame", 5));
        QVERIFY(!files.writeFile(QStringLiteral("D:\\Ostrel\\截图.bmp"), "bitmap"));
        QVERIFY(!QFileInfo::exists(ostrel(QStringLiteral("截图2.jpg"))));
        // A link adds no bytes, so it goes ahead below the reserve; the equal inodes show it made
        // a second name, not a copy.
        QVERIFY(files.linkFile(first, QStringLiteral("D:\\Ostrel\\截图2.jpg")));
        QCOMPARE(inodeOf(ostrel(QStringLiteral("截图2.jpg"))),
            inodeOf(ostrel(QStringLiteral("截图1.jpg"))));
        // Reserve::MayUse lets a caller write into the reserve itself.
        QVERIFY(files.replaceFile(
            QStringLiteral("D:\\Ostrel\\截图3.jpg"), "frame", 5, Reserve::MayUse));
        QVERIFY(files.writeFile(QStringLiteral("D:\\Ostrel\\截图.bmp"), "bitmap", Reserve::MayUse));
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图3.jpg"))), QByteArray("frame"));
    }

    // Directories stay open between operations only while held, so that an idle program keeps no
    // disk busy.
    void holdsDirectoriesOnlyWhileAsked()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        const QString text = QStringLiteral("D:\\Ostrel\\截图1.jpg");
        QVERIFY(files.replaceFile(text, "first", 5));
        // The clean-up of leftovers holds the folder while it lists it, on its thread.
        files.waitForCleanUps();
        // With nothing held, no descriptor on the folder is left open after the replace and the
        // clean-up.
        QCOMPARE(descriptorsOf(ostrel()), 0);
        {
            const HeldDirectories held(files);
            QVERIFY(files.replaceFile(text, "second", 6));
            // While a HeldDirectories lives, the folder stays open between operations. The nested
            // one adds no second descriptor, and the folder closes only when the outer one ends.
            QCOMPARE(descriptorsOf(ostrel()), 1);
            {
                const HeldDirectories again(files);
                QVERIFY(files.exists(text));
            }
            QCOMPARE(descriptorsOf(ostrel()), 1);
        }
        QCOMPARE(descriptorsOf(ostrel()), 0);
        QVERIFY(files.exists(text));
        QCOMPARE(descriptorsOf(ostrel()), 0);
    }

    // A second name of a file: stored once, and each name replaced alone later.
    void linksFiles()
    {
        // The existing 截图2.JPG is replaced by the link, so no 截图2.jpg appears beside it and no
        // temporary file is left.
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        const QString first = QStringLiteral("D:\\Ostrel\\截图1.jpg");
        const QString second = QStringLiteral("D:\\Ostrel\\截图2.jpg");
        QVERIFY(files.replaceFile(first, "still", 5));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图2.JPG")), "older frame"));
        QVERIFY(files.linkFile(first, second));
        // The older frame under another spelling was the one replaced.
        QCOMPARE(QDir(ostrel()).entryList({ "截图2*" }, QDir::Files), QStringList { "截图2.JPG" });
        QCOMPARE(inodeOf(ostrel(QStringLiteral("截图2.JPG"))),
            inodeOf(ostrel(QStringLiteral("截图1.jpg"))));
        QCOMPARE(hiddenFiles(), QStringList());
        // Linking two names that already share a file succeeds.
        QVERIFY(files.linkFile(first, second)); // already the same file
        QCOMPARE(hiddenFiles(), QStringList());
        // Replacing the first name gives it a new file, and the second name keeps "still". A
        // replace therefore swaps in a new file and never writes through a shared one.
        QVERIFY(files.replaceFile(first, "moved", 5));
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图2.JPG"))), QByteArray("still"));
        // Linking from a missing file fails and leaves the target as it was.
        QVERIFY(!files.linkFile(QStringLiteral("D:\\Ostrel\\截图9.jpg"), second));
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图2.JPG"))), QByteArray("still"));
    }

    // The folder is kept open from one file operation to the next only while its path still
    // leads to it.
    void followsTheFolderWhenItIsReplaced_data()
    {
        // The four rows: the folder renamed away and made anew; the folder renamed away and a link
        // to shared put at its name; a link whose folder is replaced; and a new "ostrel" beside
        // "Ostrel".
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reached"); // where the second write lands
        QTest::newRow("renamed away, made anew") << "renamed"
                                                 << "Ostrel";
        QTest::newRow("replaced by a link") << "link"
                                            << "shared";
        QTest::newRow("the folder a link leads to replaced") << "target"
                                                             << "shared";
        QTest::newRow("a spelling that comes first made beside it") << "spelling"
                                                                    << "ostrel";
    }

    void followsTheFolderWhenItIsReplaced()
    {
        QFETCH(QString, change);
        QFETCH(QString, reached);
        QDir dir(home());
        const QByteArray link = QFile::encodeName(ostrel());
        const QByteArray shared = QFile::encodeName(home() + QStringLiteral("/shared"));
        if (change == QLatin1String("target")) {
            QVERIFY(dir.mkdir(QStringLiteral("shared")));
            QCOMPARE(::symlink(shared.constData(), link.constData()), 0);
        } else {
            QVERIFY(dir.mkdir(QStringLiteral("Ostrel")));
        }
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        // Held for the whole slot, so the folder opened by the first write would be reused by the
        // second unless its path no longer leads to it.
        const HeldDirectories held(files);
        const QString text = QStringLiteral("D:\\Ostrel\\截图1.jpg");
        QVERIFY(files.replaceFile(text, "first", 5));

        if (change == QLatin1String("renamed") || change == QLatin1String("link"))
            QVERIFY(dir.rename(QStringLiteral("Ostrel"), QStringLiteral("Ostrel.old")));
        if (change == QLatin1String("renamed"))
            QVERIFY(dir.mkdir(QStringLiteral("Ostrel")));
        if (change == QLatin1String("link")) {
            QVERIFY(dir.mkdir(QStringLiteral("shared")));
            QCOMPARE(::symlink(shared.constData(), link.constData()), 0);
        }
        if (change == QLatin1String("target")) {
            QVERIFY(dir.rename(QStringLiteral("shared"), QStringLiteral("shared.old")));
            QVERIFY(dir.mkdir(QStringLiteral("shared")));
        }
        if (change == QLatin1String("spelling"))
            QVERIFY(dir.mkdir(QStringLiteral("ostrel")));

        // The second write and the read must both reach the folder the path leads to now, not the
        // one held open.
        QVERIFY(files.replaceFile(text, "second", 6));
        QCOMPARE(
            readBytes(home() + '/' + reached + QStringLiteral("/截图1.jpg")), QByteArray("second"));
        QByteArray bytes;
        QVERIFY(files.readFileInto(text, bytes));
        QCOMPARE(bytes, QByteArray("second"));
    }

    void keepsAReserveOfFreeSpace_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("reserve");
        // The rows show 15 % for 100 bytes and for 1 GB, and 4 GiB, not 15 %, for 1 TiB.
        QTest::newRow("small disk: 15 %") << qint64(100) << qint64(15);
        QTest::newRow("1 GB: 15 %") << qint64(1000000000) << qint64(150000000);
        QTest::newRow("large disk: 4 GiB") << (qint64(1) << 40) << (qint64(4) << 30);
    }

    void keepsAReserveOfFreeSpace()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, reserve);
        QCOMPARE(DiskReserve::reserveFor(total), reserve);
    }

    void makesTheDirectory()
    {
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QVERIFY(files.makeDirectory(QStringLiteral("D:\\Ostrel")));
        QVERIFY(QFileInfo(ostrel()).isDir());
        // Again, and under another case: the existing directory serves.
        QVERIFY(files.makeDirectory(QStringLiteral("D:\\Ostrel")));
        // The folder made is found again under another case, and no second folder is made beside
        // it.
        QVERIFY(files.makeDirectory(QStringLiteral("D:\\OSTREL")));
        QCOMPARE(
            QDir(home()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { "Ostrel" });
        // A missing parent fails; it is not made on the way.
        QVERIFY(!files.makeDirectory(QStringLiteral("D:\\Missing\\Ostrel")));
    }

    void aFileInTheWayIsNoDirectory()
    {
        // A file at the folder's name is neither turned into a folder nor written into.
        QVERIFY(writeBytes(ostrel(), "a file"));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QVERIFY(!files.makeDirectory(QStringLiteral("D:\\Ostrel")));
        QVERIFY(!files.writeFile(QStringLiteral("D:\\Ostrel\\截图.bmp"), "x"));
        QFile::remove(ostrel());
    }

    void findsFilesUnderAnyCase()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图.bmp")), "x"));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图3.JPG")), "x"));
        const PathMapping paths(home());
        LocalFileFinder finder(paths);
        // findFirst returns only the spelling on disk, matching names and the folder without
        // regard to case. Wildcards match the same way, and it returns an empty string when
        // nothing matches.
        QCOMPARE(
            finder.findFirst(QStringLiteral("D:\\Ostrel\\截图.BMP")), QStringLiteral("截图.bmp"));
        QCOMPARE(
            finder.findFirst(QStringLiteral("D:\\ostrel\\截图3.jpg")), QStringLiteral("截图3.JPG"));
        QCOMPARE(
            finder.findFirst(QStringLiteral("D:\\Ostrel\\*.jpg")), QStringLiteral("截图3.JPG"));
        QCOMPARE(finder.findFirst(QStringLiteral("D:\\Ostrel\\*.png")), QString());
        QCOMPARE(finder.findFirst(QStringLiteral("D:\\Ostrel\\截图4.jpg")), QString());
    }

    // One holder at a time: another object here (another open of the file, as in another process)
    // or another process finds the lock held while the holder lives, and free once it let go or
    // ended, however.
    void locksForOneHolderAtATime_data()
    {
        // The lock is taken again after it was held here by another object, released, dropped,
        // held through LockHolder, or that holder dropped.
        QTest::addColumn<LockHolding>("holding");
        QTest::addColumn<InstanceLock::Outcome>("expected");
        QTest::newRow("free") << LockHolding::None << InstanceLock::Outcome::Taken;
        QTest::newRow("held here") << LockHolding::Object << InstanceLock::Outcome::Held;
        QTest::newRow("released") << LockHolding::ObjectReleased << InstanceLock::Outcome::Taken;
        QTest::newRow("holder gone") << LockHolding::ObjectGone << InstanceLock::Outcome::Taken;
        QTest::newRow("held by a process") << LockHolding::Process << InstanceLock::Outcome::Held;
        QTest::newRow("the process ended")
            << LockHolding::ProcessEnded << InstanceLock::Outcome::Taken;
    }
    void locksForOneHolderAtATime()
    {
        QFETCH(LockHolding, holding);
        QFETCH(InstanceLock::Outcome, expected);
        std::optional<LocalInstanceLock> other;
        std::optional<LockHolder> process;
        switch (holding) {
        case LockHolding::None:
            break;
        case LockHolding::Object:
        case LockHolding::ObjectReleased:
        case LockHolding::ObjectGone:
            other.emplace(home(), kLockedFolder, runFolder());
            // Taking twice on one object succeeds both times.
            QCOMPARE(other->take(), InstanceLock::Outcome::Taken);
            QCOMPARE(other->take(), InstanceLock::Outcome::Taken);
            if (holding == LockHolding::ObjectReleased)
                other->release();
            if (holding == LockHolding::ObjectGone)
                other.reset();
            break;
        case LockHolding::Process:
        case LockHolding::ProcessEnded:
            // The lock file must exist before LockHolder can hold it, hence lockFileOf.
            process.emplace(lockFileOf(kLockedFolder));
            QVERIFY(process->locked());
            if (holding == LockHolding::ProcessEnded)
                process.reset();
            break;
        }

        LocalInstanceLock lock(home(), kLockedFolder, runFolder());
        QCOMPARE(lock.take(), expected);
        // Whoever has it now, another process does not get it.
        QVERIFY(!LockHolder(lockFileOf(kLockedFolder)).locked());
    }

    // The lock file and the socket beside it are named by the folder's identity, whatever path
    // leads to it; the folder is made private, the lock file too.
    void tiesTheLockToTheFolder()
    {
        // "elsewhere" leads to Ostrel before Ostrel exists; take makes the folder, and with it a
        // second path to the same folder.
        QVERIFY(QFile::link(ostrel(), home() + QStringLiteral("/elsewhere")));
        LocalInstanceLock lock(home(), kLockedFolder, runFolder());
        // No socket path is known before a take.
        QCOMPARE(lock.socketPath(), QString());
        QCOMPARE(lock.take(), InstanceLock::Outcome::Taken);
        QCOMPARE(modeOf(ostrel()), 0700);
        struct stat folder { };
        QCOMPARE(::stat(QFile::encodeName(ostrel()).constData(), &folder), 0);
        // The name joins the user id, device and inode. Any path to the same folder thus yields
        // the same lock, and another user's lock for it has another name.
        const QString name = QStringLiteral("lumetra-%1-%2-%3")
                                 .arg(::getuid())
                                 .arg(folder.st_dev)
                                 .arg(folder.st_ino);
        QCOMPARE(lock.socketPath(), runFolder() + '/' + name);
        QCOMPARE(lock.lockPath(), runFolder() + '/' + name + QStringLiteral(".lock"));
        QCOMPARE(modeOf(lock.lockPath()), 0600);
        QCOMPARE(QFileInfo(lock.lockPath()).size(), 0);
        // Nothing of it is in the folder: its disk stays free to be ejected.
        QVERIFY(QDir(ostrel()).isEmpty(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

        // A lock object for the path through the link finds the same file already held, although
        // it is in this process.
        LocalInstanceLock throughTheLink(home(), QStringLiteral("D:\\elsewhere"), runFolder());
        QCOMPARE(throughTheLink.take(), InstanceLock::Outcome::Held);
        QCOMPARE(throughTheLink.lockPath(), lock.lockPath());
        QFile::remove(home() + QStringLiteral("/elsewhere"));
    }

    // A symbolic link under the lock's name is replaced by the lock file: what it leads to is
    // neither made, nor written, nor locked.
    void neverFollowsALinkAtTheLock_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }
    // The lock file made by lockFileOf is removed and a link to target put at its name.
    void neverFollowsALinkAtTheLock()
    {
        QFETCH(bool, targetExists);
        const QString target = home() + QStringLiteral("/target");
        QFile::remove(target);
        if (targetExists) {
            QVERIFY(writeBytes(target, "kept"));
            QVERIFY(QFile::setPermissions(target,
                QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        }
        const QString lockFile = lockFileOf(kLockedFolder);
        QVERIFY(QFile::remove(lockFile));
        QVERIFY(QFile::link(target, lockFile));

        // take must replace the link with a regular file of its own and lock that.
        LocalInstanceLock lock(home(), kLockedFolder, runFolder());
        QCOMPARE(lock.take(), InstanceLock::Outcome::Taken);
        QCOMPARE(lock.lockPath(), lockFile);
        QVERIFY(!QFileInfo(lockFile).isSymLink());
        QVERIFY(QFileInfo(lockFile).isFile());
        QCOMPARE(modeOf(lockFile), 0600);
        QCOMPARE(QFileInfo::exists(target), targetExists);
        if (targetExists) {
            QCOMPARE(readBytes(target), QByteArray("kept"));
            QCOMPARE(modeOf(target), 0644);
            // The target is still free for LockHolder to lock, so take locked no file through the
            // link. The lock file itself refuses LockHolder below.
            QVERIFY(LockHolder(target).locked());
        }
        QVERIFY(!LockHolder(lockFile).locked());
        QFile::remove(target);
    }

    // No lock where the folder cannot be made, where something else has the lock's name, or where
    // there is no private folder for it; what is there stays.
    void noLockWhereThereIsNoPlaceForIt_data()
    {
        QTest::addColumn<QString>("inTheWay");
        QTest::newRow("a file for the folder") << "Ostrel";
        QTest::newRow("a folder for the lock file") << "lock/";
        QTest::newRow("no private folder") << "";
    }
    // The three rows: a file where the folder must go, a directory at the lock file's name, and an
    // empty run folder. Each gives Unavailable, and what was there is still there afterwards.
    void noLockWhereThereIsNoPlaceForIt()
    {
        QFETCH(QString, inTheWay);
        QString path = home() + '/' + inTheWay;
        // The lock file is made and removed, so a directory can take its exact name.
        if (inTheWay == QStringLiteral("lock/")) {
            path = lockFileOf(kLockedFolder);
            QVERIFY(QFile::remove(path));
            QVERIFY(QDir().mkdir(path));
        } else if (!inTheWay.isEmpty()) {
            QVERIFY(writeBytes(path, "mine"));
        }
        // An empty run folder stands for having no private folder for the lock.
        LocalInstanceLock lock(home(), kLockedFolder, inTheWay.isEmpty() ? QString() : runFolder());
        QCOMPARE(lock.take(), InstanceLock::Outcome::Unavailable);
        if (inTheWay == QStringLiteral("lock/")) {
            QVERIFY(QFileInfo(path).isDir());
            QVERIFY(QDir().rmdir(path));
        } else if (!inTheWay.isEmpty()) {
            QCOMPARE(readBytes(path), QByteArray("mine"));
            QFile::remove(path);
        }
    }

    // The runtime folder where it is the user's alone, else one of the user's own in the temporary
    // folder; none where something else has that name there.
    void findsAPrivateRuntimeFolder_data()
    {
        QTest::addColumn<RuntimeFolder>("runtime");
        QTest::addColumn<QString>("expected");
        QTest::newRow("private runtime folder") << RuntimeFolder::Private << "runtime";
        QTest::newRow("runtime folder open to others") << RuntimeFolder::OpenToOthers << "own";
        QTest::newRow("no runtime folder") << RuntimeFolder::Unset << "own";
        QTest::newRow("a link in the way") << RuntimeFolder::LinkInTheWay << "";
    }
    // The own folder is lumetra-<uid> under TMPDIR. Pointing TMPDIR at a fresh temporary folder
    // keeps the test off the real one.
    void findsAPrivateRuntimeFolder()
    {
        QFETCH(RuntimeFolder, runtime);
        QFETCH(QString, expected);
        const QTemporaryDir temporary;
        const QString runtimeFolder = temporary.filePath(QStringLiteral("runtime"));
        const QString own = temporary.filePath(QStringLiteral("lumetra-%1").arg(::getuid()));
        QVERIFY(QDir().mkdir(runtimeFolder));
        const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // OpenToOthers adds read and search for others, 0705, so the runtime folder is no longer
        // the user's alone.
        QVERIFY(QFile::setPermissions(runtimeFolder,
            runtime == RuntimeFolder::OpenToOthers ? ownerOnly | QFile::ReadOther | QFile::ExeOther
                                                   : ownerOnly));
        // A link at the own folder's name, to a folder that is the user's, must still give no
        // folder.
        if (runtime == RuntimeFolder::LinkInTheWay)
            QVERIFY(QFile::link(runtimeFolder, own));
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray savedTemporary = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temporary.path()));
        if (runtime == RuntimeFolder::Private || runtime == RuntimeFolder::OpenToOthers)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeFolder));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        // The environment is put back before any check, so a failed QCOMPARE leaves the variables
        // as they were for the next slot.
        const QString found = LocalInstanceLock::runtimeFolder();
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTemporary);

        QCOMPARE(found,
            expected == "runtime"   ? runtimeFolder
                : expected == "own" ? own
                                    : QString());
        // An own folder that was found must be left at 0700.
        if (expected == "own")
            QCOMPARE(modeOf(own), 0700);
    }
};

// No application object is made; the slots use no event loop.
QTEST_APPLESS_MAIN(TestLocalFiles)
#include "tst_localfiles.moc"
