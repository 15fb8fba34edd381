#include "platform/files/CaseInsensitivePath.h"
#include "platform/files/DiskReserve.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int modeOf(const QString& path)
{
    struct stat info { };
    ::lstat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 07777);
}

// The number of a process that has ended.
pid_t finishedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

bool setAge(const QString& path, int seconds)
{
    const struct timespec then[2]
        = { { std::time(nullptr) - seconds, 0 }, { std::time(nullptr) - seconds, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), then, 0) == 0;
}

} // namespace

class TestLocalFiles : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString home() const { return m_home.path(); }
    QString ostrel(const QString& name = {}) const
    {
        return home() + QStringLiteral("/Ostrel") + (name.isEmpty() ? QString() : '/' + name);
    }
    QStringList hiddenFiles() const
    {
        return QDir(ostrel()).entryList(
            { ".*" }, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    void init()
    {
        if (QFileInfo(ostrel()).isSymLink())
            QFile::remove(ostrel());
        for (const char* name : { "Ostrel.old", "shared.old" })
            QDir(home() + '/' + QLatin1String(name)).removeRecursively();
        QDir(ostrel()).removeRecursively();
        QDir(home() + QStringLiteral("/ostrel")).removeRecursively();
        QDir(home() + QStringLiteral("/shared")).removeRecursively();
    }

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

    void findsEntriesUnderAnotherCase()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("ostrel")));
        QVERIFY(writeBytes(home() + QStringLiteral("/ostrel/截图.bmp"), "x"));
        // Names with many letters are found by listing the directory, short ones by spelling.
        QVERIFY(writeBytes(home() + QStringLiteral("/ostrel/AVeryLongName.TXT"), "y"));
        const PathMapping paths(home());
        const auto located = [&](const QString& text) {
            const PathMapping::Place place = paths.locate(text);
            return place.exists ? place.name : QString();
        };
        QCOMPARE(located(QStringLiteral("D:\\Ostrel\\截图.BMP")), QStringLiteral("截图.bmp"));
        QCOMPARE(located(QStringLiteral("D:\\OSTREL\\averylongname.txt")),
            QStringLiteral("AVeryLongName.TXT"));
        QCOMPARE(located(QStringLiteral("D:\\Ostrel\\截图1.jpg")), QString());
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
            QVERIFY(files.replaceFile(writeText, content.constData(), content.size()));
            for (const QString& readText : texts)
                QCOMPARE(files.readFile(readText), content);
        }
        for (const QString& name : spellings)
            if (name != reached)
                QCOMPARE(readBytes(ostrel(name)), "old " + name.toUtf8());
    }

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
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("symbolic link, bitmap") << "symbolic" << true;
        QTest::newRow("symbolic link, frame") << "symbolic" << false;
        QTest::newRow("dangling symbolic link, bitmap") << "dangling" << true;
        QTest::newRow("hard link, bitmap") << "hard" << true;
    }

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
        if (link == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(victim));
        else
            QCOMPARE(readBytes(victim), QByteArray("precious"));
        QVERIFY(!QFileInfo(ostrel(name)).isSymLink());
        QCOMPARE(readBytes(ostrel(name)), content);
        QCOMPARE(modeOf(ostrel(name)), 0600);
        QFile::remove(victim);
    }

    // What killed processes left: removed before the first frame is written, unless its writer
    // may still be at work (its process runs and the file is recent).
    void clearsLeftoverTemporaryFiles()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const pid_t gone = finishedProcess();
        QVERIFY(gone > 0);
        const QString ofGone = QStringLiteral(".lumetra-%1-3.tmp").arg(gone);
        const QString ofRunning = QStringLiteral(".lumetra-1-7.tmp"); // init runs
        const QString oldOfRunning = QStringLiteral(".lumetra-1-8.tmp");
        const QString ofOlderVersion = QStringLiteral(".lumetra-write.tmp");
        const QString notOurs = QStringLiteral(".other.tmp");
        for (const QString& name : { ofGone, ofRunning, oldOfRunning, ofOlderVersion, notOurs })
            QVERIFY(writeBytes(ostrel(name), "partial"));
        for (const QString& name : { oldOfRunning, ofOlderVersion })
            QVERIFY(setAge(ostrel(name), 3600));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QVERIFY(files.replaceFile(QStringLiteral("D:\\Ostrel\\截图1.jpg"), "x", 1));
        QCOMPARE(hiddenFiles(), (QStringList { ofRunning, notOurs }));
        // Once a run: the folder is not listed again at every frame.
        QVERIFY(writeBytes(ostrel(ofGone), "partial"));
        QVERIFY(files.replaceFile(QStringLiteral("D:\\Ostrel\\截图2.jpg"), "x", 1));
        QVERIFY(QFileInfo::exists(ostrel(ofGone)));
    }

    void readsNothingFromWhatIsNoFile()
    {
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
        QCOMPARE(first->size, 12);
        QCOMPARE(first->modifiedNs / 1000000000, std::int64_t(std::time(nullptr) - 90));
        QVERIFY(files.fileInfo(QStringLiteral("D:\\Ostrel\\截图2.jpg"))->sameFileAs(*first));
        QVERIFY(!files.fileInfo(QStringLiteral("D:\\Ostrel\\截图3.jpg"))->sameFileAs(*first));
        QVERIFY(!files.fileInfo(QStringLiteral("D:\\Ostrel\\截图4.jpg")));
    }

    // A still screen hands the same bytes to the bitmap's write again: not written again while the
    // file is as the last write left it.
    void writesTheSameBytesOnce()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        const QString text = QStringLiteral("D:\\Ostrel\\截图.bmp");
        const QString file = ostrel(QStringLiteral("截图.bmp"));
        const QByteArray capture(4096, 'a');
        QVERIFY(files.writeFile(text, capture));
        const std::int64_t written = modifiedNs(file);
        QThread::msleep(20); // longer than the file system's clock step
        QVERIFY(files.writeFile(text, capture));
        QCOMPARE(modifiedNs(file), written);
        // Equal bytes of another capture are written: only shared bytes are known to be the same.
        QVERIFY(files.writeFile(text, QByteArray(4096, 'a')));
        QVERIFY(modifiedNs(file) != written);
        // Changed behind the program's back: written again.
        const QByteArray again(4096, 'b');
        QVERIFY(files.writeFile(text, again));
        QVERIFY(writeBytes(file, "changed"));
        QVERIFY(files.writeFile(text, again));
        QCOMPARE(readBytes(file), again);
    }

    // A second name of a file: stored once, and each name replaced alone later.
    void linksFiles()
    {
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
        QVERIFY(files.linkFile(first, second)); // already the same file
        QCOMPARE(hiddenFiles(), QStringList());
        QVERIFY(files.replaceFile(first, "moved", 5));
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图2.JPG"))), QByteArray("still"));
        QVERIFY(!files.linkFile(QStringLiteral("D:\\Ostrel\\截图9.jpg"), second));
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图2.JPG"))), QByteArray("still"));
    }

    // The folder is kept open from one file operation to the next only while its path still
    // leads to it.
    void followsTheFolderWhenItIsReplaced_data()
    {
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
        QVERIFY(files.makeDirectory(QStringLiteral("D:\\OSTREL")));
        QCOMPARE(
            QDir(home()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList { "Ostrel" });
        QVERIFY(!files.makeDirectory(QStringLiteral("D:\\Missing\\Ostrel")));
    }

    void aFileInTheWayIsNoDirectory()
    {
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
        QCOMPARE(
            finder.findFirst(QStringLiteral("D:\\Ostrel\\截图.BMP")), QStringLiteral("截图.bmp"));
        QCOMPARE(
            finder.findFirst(QStringLiteral("D:\\ostrel\\截图3.jpg")), QStringLiteral("截图3.JPG"));
        QCOMPARE(
            finder.findFirst(QStringLiteral("D:\\Ostrel\\*.jpg")), QStringLiteral("截图3.JPG"));
        QCOMPARE(finder.findFirst(QStringLiteral("D:\\Ostrel\\*.png")), QString());
        QCOMPARE(finder.findFirst(QStringLiteral("D:\\Ostrel\\截图4.jpg")), QString());
    }
};

QTEST_APPLESS_MAIN(TestLocalFiles)
#include "tst_localfiles.moc"
