// The recording's index in a real SQLite database in a temporary frame folder: what it keeps, how
// private it is, and that a damaged, locked or missing index never stops anything.

#include "frames/FrameStore.h"
#include "index/FrameIndex.h"
#include "index/SqliteFrameIndex.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

int modeOf(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                    : -1;
}

FrameRecord recordAt(qint64 capturedMs, FrameKind kind = FrameKind::NewPicture)
{
    return { capturedMs, kind, 1234, 5678, 91011 };
}

} // namespace

class TestIndex : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    PathMapping m_paths { m_home.path() };
    LocalFileSystem m_files { m_paths };
    QString indexFile() const
    {
        return m_home.filePath(QStringLiteral("Ostrel/.lumetra/index.sqlite"));
    }

private slots:
    void init()
    {
        QDir(m_home.filePath(QStringLiteral("Ostrel"))).removeRecursively();
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Ostrel")));
    }

    // What is recorded is read back, by this connection and after closing by the next one.
    void keepsWhatIsRecorded()
    {
        {
            SqliteFrameIndex index(m_files);
            const OpenIndex open(index);
            QVERIFY(index.isOpen());
            index.beginRecording(1000);
            index.recordFrame(1, recordAt(1000));
            index.recordFrame(2, recordAt(1300, FrameKind::SamePicture));
            index.recordFrame(3, recordAt(1600, FrameKind::Held));
            index.recordFrame(2, recordAt(1900, FrameKind::Held)); // a new run's frame 2
            QCOMPARE(index.frame(3)->kind, FrameKind::Held);
            QVERIFY(!index.frame(4));
        }
        SqliteFrameIndex again(m_files);
        QVERIFY(!again.frame(1)); // closed: nothing read
        const OpenIndex open(again);
        const std::optional<FrameRecord> first = again.frame(1);
        QVERIFY(first);
        QCOMPARE(first->capturedMs, 1000);
        QCOMPARE(first->kind, FrameKind::NewPicture);
        QCOMPARE(first->inode, 1234u);
        QCOMPARE(first->size, 5678);
        QCOMPARE(first->modifiedNs, 91011);
        QCOMPARE(again.frame(2)->capturedMs, 1900);
        QCOMPARE(again.frame(2)->kind, FrameKind::Held);
    }

    // A still screen's rows are held back, not in an open transaction: another connection can
    // write meanwhile and the log does not grow; asked for, closed or committed with a new
    // picture's row, every row reads back as recorded, by this connection and the next.
    void keepsAStillScreensRowsTogether_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("asked for") << QStringLiteral("ask");
        QTest::newRow("closed") << QStringLiteral("close");
        QTest::newRow("a new picture") << QStringLiteral("new picture");
    }

    void keepsAStillScreensRowsTogether()
    {
        QFETCH(QString, then);
        const auto recordOf = [](qint32 number) {
            const FrameKind kinds[]
                = { FrameKind::SamePicture, FrameKind::Held, FrameKind::Paused };
            return FrameRecord { 1000 + 300 * qint64(number), kinds[number % 3],
                quint64(4000 + number / 10), 5000 + number, 6000 + 7 * qint64(number) };
        };
        constexpr qint32 kLast = 60;
        const QString log = indexFile() + QStringLiteral("-wal");
        {
            SqliteFrameIndex index(m_files);
            const OpenIndex open(index);
            index.beginRecording(1000);
            index.recordFrame(1, recordAt(1000));
            QVERIFY(index.frame(1)); // committed
            const qint64 logBefore = QFileInfo(log).size();
            for (qint32 number = 2; number <= kLast; ++number)
                index.recordFrame(number, recordOf(number));
            QCOMPARE(QFileInfo(log).size(), logBefore);
            sqlite3* other = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(indexFile()).constData(), &other), SQLITE_OK);
            QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO meta VALUES('k', 1); COMMIT",
                         nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(other);
            if (then == QLatin1String("ask")) {
                QCOMPARE(index.frame(kLast)->kind, recordOf(kLast).kind);
                // One commit of the rows together: a page or two of the log, and its header.
                const qint64 grown = QFileInfo(log).size() - logBefore;
                QVERIFY2(grown > 0 && grown <= 3 * (4096 + 24), qPrintable(QString::number(grown)));
            } else if (then == QLatin1String("new picture")) {
                index.recordFrame(kLast + 1, recordAt(99000));
            }
        }
        SqliteFrameIndex again(m_files);
        const OpenIndex open(again);
        for (qint32 number = 2; number <= kLast; ++number) {
            const std::optional<FrameRecord> read = again.frame(number);
            QVERIFY(read);
            const FrameRecord expected = recordOf(number);
            QCOMPARE(read->capturedMs, expected.capturedMs);
            QCOMPARE(read->kind, expected.kind);
            QCOMPARE(read->inode, expected.inode);
            QCOMPARE(read->size, expected.size);
            QCOMPARE(read->modifiedNs, expected.modifiedNs);
        }
        QCOMPARE(again.frame(1)->kind, FrameKind::NewPicture);
        QCOMPARE(bool(again.frame(kLast + 1)), then == QLatin1String("new picture"));
    }

    // Held back no longer than kStillRowsEvery: the tick after that writes them, and another
    // connection reads them with nothing asked and nothing left locked.
    void writesAStillScreensRowsInTime()
    {
        SqliteFrameIndex index(m_files);
        const OpenIndex open(index);
        index.recordFrame(1, recordAt(1000));
        QVERIFY(index.frame(1));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(indexFile()).constData(), &other), SQLITE_OK);
        const auto stillRows = [other]() {
            sqlite3_stmt* count = nullptr;
            sqlite3_prepare_v2(
                other, "SELECT COUNT(*) FROM frames WHERE kind = 2", -1, &count, nullptr);
            const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
            sqlite3_finalize(count);
            return rows;
        };
        index.recordFrame(2, recordAt(1300, FrameKind::SamePicture));
        QCOMPARE(stillRows(), 0);
        QTest::qWait(int(SqliteFrameIndex::kStillRowsEvery.count()) + 100);
        index.recordFrame(3, recordAt(1600, FrameKind::SamePicture));
        QCOMPARE(stillRows(), 2);
        QCOMPARE(
            sqlite3_exec(other, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    }

    // Open only between open() and as many close(): nothing held while idle.
    void isOpenOnlyWhileUsed()
    {
        SqliteFrameIndex index(m_files);
        index.open();
        index.open();
        index.close();
        QVERIFY(index.isOpen());
        index.close();
        QVERIFY(!index.isOpen());
        index.recordFrame(1, recordAt(5)); // closed: nothing, and no harm
        index.close();
        QVERIFY(!index.isOpen());
    }

    // As private as the frames: the folder 0700, the database and its journal files 0600.
    void isPrivate()
    {
        SqliteFrameIndex index(m_files);
        const OpenIndex open(index);
        index.recordFrame(1, recordAt(5));
        QCOMPARE(modeOf(m_home.filePath(QStringLiteral("Ostrel/.lumetra"))), 0700);
        QCOMPARE(modeOf(indexFile()), 0600);
        QVERIFY(index.frame(1)); // commits: the journal files exist now
        for (const char* suffix : { "-wal", "-shm" })
            if (QFileInfo::exists(indexFile() + QLatin1String(suffix)))
                QCOMPARE(modeOf(indexFile() + QLatin1String(suffix)), 0600);
    }

    // A symbolic link where the index goes is not written through.
    void neverWritesThroughALink()
    {
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Ostrel/.lumetra")));
        const QString victim = m_home.filePath(QStringLiteral("victim"));
        QVERIFY(writeBytes(victim, "precious"));
        QVERIFY(QFile::link(victim, indexFile()));
        SqliteFrameIndex index(m_files);
        const OpenIndex open(index);
        index.recordFrame(1, recordAt(5));
        QVERIFY(!index.isOpen());
        QCOMPARE(readBytes(victim), QByteArray("precious"));
    }

    // A damaged index is started anew; a folder where none can be made leaves none.
    void aDamagedIndexStartsAnew()
    {
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Ostrel/.lumetra")));
        QVERIFY(writeBytes(indexFile(), QByteArray(8192, 'x')));
        SqliteFrameIndex index(m_files);
        const OpenIndex open(index);
        QVERIFY(index.isOpen());
        index.recordFrame(7, recordAt(70));
        QCOMPARE(index.frame(7)->capturedMs, 70);
    }

    void noFolderNoIndex()
    {
        QVERIFY(QDir(m_home.filePath(QStringLiteral("Ostrel"))).removeRecursively());
        QVERIFY(writeBytes(m_home.filePath(QStringLiteral("Ostrel")), "a file in the way"));
        SqliteFrameIndex index(m_files);
        const OpenIndex open(index);
        QVERIFY(!index.isOpen());
        index.recordFrame(1, recordAt(5));
        QVERIFY(!index.frame(1));
        QVERIFY(QFile::remove(m_home.filePath(QStringLiteral("Ostrel"))));
    }

    // Another program holding the database locked delays a row a moment at most: it is left
    // out, and the rows after the lock are kept.
    void aLockedIndexDropsRowsAndGoesOn()
    {
        SqliteFrameIndex index(m_files);
        const OpenIndex open(index);
        index.recordFrame(1, recordAt(10));
        QVERIFY(index.frame(1));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(indexFile()).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        index.recordFrame(2, recordAt(20));
        QVERIFY(!index.frame(2));
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        index.recordFrame(3, recordAt(30));
        QCOMPARE(index.frame(3)->capturedMs, 30);
        QCOMPARE(index.frame(1)->capturedMs, 10);
    }
};

QTEST_GUILESS_MAIN(TestIndex)
#include "tst_index.moc"
