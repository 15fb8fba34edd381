#include "platform/CaseInsensitivePath.h"
#include "platform/LocalFileFinder.h"
#include "platform/LocalFileSystem.h"
#include "platform/PathMapping.h"

#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

ino_t inodeOf(const QString& path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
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

private slots:
    void init()
    {
        QDir(ostrel()).removeRecursively();
        QDir(home() + QStringLiteral("/ostrel")).removeRecursively();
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
        QTest::newRow("accented") << "café"
                                  << "CAFÉ" << true;
        QTest::newRow("long s upper-cases to S") << "ſ"
                                                 << "s" << true;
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
        QCOMPARE(paths.existingPath(QStringLiteral("D:\\Ostrel\\截图.BMP")),
            home() + QStringLiteral("/ostrel/截图.bmp"));
        QCOMPARE(paths.existingPath(QStringLiteral("D:\\OSTREL\\averylongname.txt")),
            home() + QStringLiteral("/ostrel/AVeryLongName.TXT"));
        QCOMPARE(paths.existingPath(QStringLiteral("D:\\Ostrel\\截图1.jpg")), QString());
        QCOMPARE(paths.writePath(QStringLiteral("D:\\Ostrel\\截图1.jpg")),
            home() + QStringLiteral("/ostrel/截图1.jpg"));
        QCOMPARE(paths.writePath(QStringLiteral("D:\\Missing\\截图1.jpg")), QString());
    }

    void writesReplaceTheFileUnderAnyCase()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel")));
        QVERIFY(writeBytes(ostrel(QStringLiteral("截图.BMP")), "old content"));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QVERIFY(files.writeFile(QStringLiteral("D:\\Ostrel\\截图.bmp"), "new"));
        QCOMPARE(QDir(ostrel()).entryList(QDir::Files), QStringList { "截图.BMP" });
        QCOMPARE(readBytes(ostrel(QStringLiteral("截图.BMP"))), QByteArray("new"));
        QCOMPARE(files.readFile(QStringLiteral("D:\\Ostrel\\截图.bmp")), QByteArray("new"));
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

    void readsNothingFromWhatIsNoFile()
    {
        QVERIFY(QDir(home()).mkpath(QStringLiteral("Ostrel/截图1.jpg")));
        const PathMapping paths(home());
        LocalFileSystem files(paths);
        QCOMPARE(files.readFile(QStringLiteral("D:\\Ostrel\\截图1.jpg")), QByteArray());
        QCOMPARE(files.readFile(QStringLiteral("D:\\Ostrel\\截图2.jpg")), QByteArray());
        QCOMPARE(files.readFile(QStringLiteral("D:\\Nowhere\\截图2.jpg")), QByteArray());
        QVERIFY(!files.writeFile(QStringLiteral("D:\\Nowhere\\截图2.jpg"), "x"));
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
