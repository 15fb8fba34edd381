// The text of the frames in real SQLite databases of temporary run folders: the stretches the
// store keeps, the frames it has no text for, and the search over the current and the kept runs,
// also where a run's database is missing, damaged, locked or of an older version.

#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextSearch.h"
#include "index/SqliteTextStore.h"
#include "index/WordSpacing.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "text/ScreenLines.h"

#include "FileFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sqlite3.h>

namespace {

// Box of word index on line number line: 100 px apart across and 30 px apart down, each 90 x 20,
// so neighbours never overlap and boxes can be told apart in the comparisons. For example
// wordBox(1, 2) is (210, 50, 90, 20).
QRect wordBox(int line, int index) { return QRect(10 + 100 * index, 20 + 30 * line, 90, 20); }

// A stretch's text as the reader gives it: lines of words, joined as the lines join them
// (WordSpacing); word i of line l in the box at (10 + 100 i, 20 + 30 l).
ScreenText screenText(qint32 first, qint32 last, const QList<QStringList>& lines)
{
    // The capture time is 300 ms a frame from a fixed base, the same formula recordFrames uses, so
    // a stretch's time equals its first frame's (frame 6 gives base + 1800). Content and words
    // start empty and are filled below; a last frame of 0 marks an open stretch.
    ScreenText text { first, last, 1'800'000'000'000 + first * 300LL, {}, {} };
    QStringList joined;
    for (int l = 0; l < lines.size(); ++l) {
        QString line;
        for (int i = 0; i < lines[l].size(); ++i) {
            const QString& word = lines[l][i];
            // The space goes in only where WordSpacing asks for one between the last character so
            // far and the word's first. Latin words get a space; Chinese ones are joined, so "打开"
            // then "文件" gives "打开文件".
            if (!line.isEmpty()
                && WordSpacing::spaceBetween(line.toUcs4().back(), word.toUcs4().front()))
                line += QLatin1Char(' ');
            line += word;
            // Each word keeps its own text and box even where the joined line drops the space, so
            // a search can map a match back to boxes.
            text.words.append({ word, wordBox(l, i), l });
        }
        joined.append(line);
    }
    // Lines are joined with a newline, so content holds one screen line per text line.
    text.content = joined.join(QLatin1Char('\n'));
    return text;
}

// "first:content" for an open stretch, "first-last:content" for one that ends.
ScreenText parseStretch(const QString& spec)
{
    // Only the first ':' separates frames from text, because section(':', 1) runs to the end;
    // "1-3:10:00" keeps "10:00" as content.
    const QString frames = spec.section(QLatin1Char(':'), 0, 0);
    const QString content = spec.section(QLatin1Char(':'), 1);
    // A spec with no '-' makes the last frame "" and toInt gives 0, so "4:b" is an open stretch
    // from frame 4. All the words go on a single line.
    return screenText(frames.section(QLatin1Char('-'), 0, 0).toInt(),
        frames.section(QLatin1Char('-'), 1, 1).toInt(), { content.split(QLatin1Char(' ')) });
}

// Ranges print as "first-last" joined by commas; an empty list gives "", which the unread rows
// compare against.
QString rangesText(const QList<FrameRange>& ranges)
{
    QStringList texts;
    for (const FrameRange& range : ranges)
        texts.append(QStringLiteral("%1-%2").arg(range.first).arg(range.last));
    return texts.join(QLatin1Char(','));
}

// A catalogue fixed by the test. Only keptRuns carries data. The other overrides return empty,
// zero or null answers, so searches reach kept runs only through the runs vector.
class FixedRuns : public RunCatalogue {
public:
    // Filled by makeRuns and emptied by init before each test function; the search goes through
    // the runs in this order.
    std::vector<KeptRun> runs; // newest first
    std::vector<KeptRun> keptRuns() override { return runs; }
    HistoryLimits limits() const override { return {}; }
    std::int64_t allowedBytes() override { return 0; }
    std::unique_ptr<RunUse> useRun(const QString&) override { return nullptr; }
    std::vector<DeletedRun> deletedRuns() override { return {}; }
};

// Two kept run names, used as folder names under the kept-runs folder. makeRuns lists kNewer
// first, as the newest.
const QString kNewer = QStringLiteral("2026-12-15 10.00.00");
const QString kOlder = QStringLiteral("2026-12-14 09.02.11");

// Each hit becomes "run:first-last". An empty run name means the current run and prints as
// "current", so rows can list the expected hits as plain strings.
QStringList hitNames(const TextSearchResult& result)
{
    QStringList names;
    for (const TextHit& hit : result.hits)
        names.append((hit.run.isEmpty() ? QStringLiteral("current") : hit.run)
            + QStringLiteral(":%1-%2").arg(hit.firstFrame).arg(hit.lastFrame));
    return names;
}

// Stretches of frames, "first-last:line|line|…", words of a line between spaces.
QList<ScreenText> stretches(const QStringList& specs)
{
    // Unlike parseStretch, a spec here can hold several lines.
    QList<ScreenText> texts;
    for (const QString& spec : specs) {
        const QString frames = spec.section(QLatin1Char(':'), 0, 0);
        QList<QStringList> lines;
        // Lines split on '|' and words on spaces, skipping empty parts. So "a||b" gives a middle
        // line with no words, which findsAPhraseAcrossALineBreak uses as an empty line.
        for (const QString& line : spec.section(QLatin1Char(':'), 1).split(QLatin1Char('|')))
            lines.append(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        // Frames parse as in parseStretch; a spec without a last frame gives 0, an open stretch.
        texts.append(screenText(frames.section(QLatin1Char('-'), 0, 0).toInt(),
            frames.section(QLatin1Char('-'), 1, 1).toInt(), lines));
    }
    return texts;
}

// The token of one or two characters in texts_short.
QByteArray shortToken(const QString& characters)
{
    // Each code point becomes 'u' followed by its lowercase hex, with no separator. For example
    // "lo" (0x6c, 0x6f) gives "u6cu6f". The tests quote this in a MATCH query to find the rows of
    // texts_short holding the characters.
    QByteArray token;
    for (const uint c : characters.toUcs4())
        token += 'u' + QByteArray::number(c, 16);
    return token;
}

} // namespace

// Each test builds real SQLite files under one temporary home and drives SqliteTextStore for
// writing and SqliteTextSearch for reading, sometimes editing the files directly with raw SQL to
// copy older or damaged indexes.
class TestTextIndex : public QObject {
    Q_OBJECT

private:
    // The temporary folder lives as long as the test object, so every test function shares it;
    // init empties the Ostrel folder inside it.
    QTemporaryDir m_home;
    // Members are initialised in declaration order. The mapping needs m_home's path, the file
    // system needs the mapping, and the store and search need the file system and catalogue, so
    // this order must be kept.
    PathMapping m_paths { m_home.path() };
    LocalFileSystem m_files { m_paths };
    FixedRuns m_runs;
    SqliteTextStore m_store { m_files };
    SqliteTextSearch m_search { m_files, m_runs };

    QString localIndex(const QString& runName = {}) const
    {
        // The current run's index sits under Ostrel/.lumetra; a kept run's sits in its own folder
        // under the kept-runs folder, named by the run.
        return m_home.filePath(runName.isEmpty()
                ? QStringLiteral("Ostrel/.lumetra/index.sqlite")
                : QStringLiteral("Ostrel/以前的录像/%1/.lumetra/index.sqlite").arg(runName));
    }

    // The current run's texts rows by first frame, printed as "first:content" where last_frame is
    // NULL (an open stretch) and "first-last:content" otherwise, matching the parseStretch specs.
    QStringList storedStretches()
    {
        QStringList stretches;
        sqlite3* database = nullptr;
        sqlite3_stmt* select = nullptr;
        // If the file cannot be opened or the statement fails to prepare, the list stays empty, so
        // a failure shows up as a mismatch rather than a crash.
        if (sqlite3_open(QFile::encodeName(localIndex()).constData(), &database) == SQLITE_OK
            && sqlite3_prepare_v2(database,
                   "SELECT first_frame, last_frame, content FROM texts ORDER BY first_frame", -1,
                   &select, nullptr)
                == SQLITE_OK)
            while (sqlite3_step(select) == SQLITE_ROW)
                stretches.append((sqlite3_column_type(select, 1) == SQLITE_NULL
                                         ? QString::number(sqlite3_column_int(select, 0))
                                         : QStringLiteral("%1-%2")
                                               .arg(sqlite3_column_int(select, 0))
                                               .arg(sqlite3_column_int(select, 1)))
                    + QLatin1Char(':')
                    + QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 2))));
        // Finalising a null statement and closing a null handle do nothing in SQLite, so these two
        // lines also cover the failure paths.
        sqlite3_finalize(select);
        sqlite3_close(database);
        return stretches;
    }

    // The first column of the rows of sql on the database at path, as text.
    static QStringList sqlRows(const QString& path, const QByteArray& sql)
    {
        // Several statements separated by ';' run one after another. The tail pointer moves past
        // each one, so one call can change the schema and then set user_version.
        QStringList rows;
        sqlite3* database = nullptr;
        sqlite3_stmt* select = nullptr;
        if (sqlite3_open(QFile::encodeName(path).constData(), &database) == SQLITE_OK) {
            const char* rest = sql.constData();
            // The loop ends at the end of the text, on an error, or when what is left prepares to
            // no statement (select stays null, as for trailing whitespace). Statements with no
            // result rows, such as INSERT or DROP, run for their effect and add nothing.
            while (rest && *rest
                && sqlite3_prepare_v2(database, rest, -1, &select, &rest) == SQLITE_OK && select) {
                // Only column 0 is read; a NULL value turns into an empty string.
                while (sqlite3_step(select) == SQLITE_ROW)
                    rows.append(QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(select, 0))));
                sqlite3_finalize(select);
                select = nullptr;
            }
        }
        // The handle is closed even when opening failed, since sqlite3_open can hand back a handle
        // on error.
        sqlite3_close(database);
        return rows;
    }

    // Writes frame records 1 to frames for a run, so the search has a last frame to end open
    // stretches at, and has each frame's capture time.
    void recordFrames(const QString& runDirectory, qint32 frames)
    {
        // Selecting the run comes before opening the index, and the recording then starts from the
        // same time base as screenText.
        SqliteFrameIndex index(m_files);
        index.selectRun(runDirectory);
        const OpenIndex open(index);
        index.beginRecording(1'800'000'000'000);
        // Frame n is stamped base + 300 n, the same as screenText's times, so a merged hit's time
        // can be checked against its first frame.
        for (qint32 n = 1; n <= frames; ++n)
            index.recordFrame(n, { 1'800'000'000'000 + n * 300LL, FrameKind::NewPicture, 1, 1, 1 });
    }

    // The current run (frames 1 to 20) and two kept runs, with their text.
    void makeRuns()
    {
        // Both kept-run folders must exist before their indexes are written.
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Ostrel/以前的录像/") + kNewer));
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Ostrel/以前的录像/") + kOlder));
        m_runs.runs = { { kNewer, 0, 0, 9, 0 }, { kOlder, 0, 0, 2, 0 } };
        const QString current = FrameStore::frameDirectory;
        // Current run: frames 1 to 20. Two open stretches, at 1 and 6. The second closes the first
        // as 1-5, and the search shows the last as 6-20, up to the last recorded frame.
        recordFrames(current, 20);
        m_store.recordText(
            current, screenText(1, 0, { { "Hello", "World" }, { "打开", "文件", "保存" } }));
        m_store.recordText(current,
            screenText(6, 0, { { "Quarterly", "Report", "draft" }, { "蜻蜓", "飞过", "池塘" } }));
        const QString newer = FrameStore::runDirectory(kNewer);
        // The newer kept run holds 1-3 and 4-9, with "hello" and "world" in different stretches;
        // this is why two-word queries do not find it.
        recordFrames(newer, 9);
        m_store.recordText(newer, screenText(1, 3, { { "hello", "there" }, { "会议记录" } }));
        m_store.recordText(newer, screenText(4, 9, { { "world", "peace" }, { "蜻" } }));
        const QString older = FrameStore::runDirectory(kOlder);
        // The older run has one closed stretch, 1-2, all in capitals, to show that case is
        // ignored.
        recordFrames(older, 2);
        m_store.recordText(older, screenText(1, 2, { { "HELLO", "WORLD", "again" } }));
    }

private slots:
    void init()
    {
        // Removing and remaking Ostrel before every test function and data row means no database
        // is carried from one row to the next; the kept runs list is cleared too.
        QDir(m_home.filePath(QStringLiteral("Ostrel"))).removeRecursively();
        QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("Ostrel")));
        m_runs.runs.clear();
    }

    void keepsStretches_data()
    {
        // The columns are a list of "first[-last]:text" specs given to recordText in turn, and the
        // texts rows expected afterwards in storedStretches' form.
        QTest::addColumn<QStringList>("recorded"); // in order
        QTest::addColumn<QStringList>("stored"); // by first frame

        // An open stretch ends at the frame before the next stretch begins: 1 open, then 4, gives
        // 1-3.
        QTest::newRow("an open stretch is closed by the next")
            << QStringList { "1:a", "4:b" } << QStringList { "1-3:a", "4:b" };
        // Text equal to the open stretch's extends it instead of starting a row; 1, 4 and 7 give
        // 1-6:a and an open 7:b, and the repeated b at 9 adds nothing.
        QTest::newRow("the same text goes on")
            << QStringList { "1:a", "4:a", "7:b", "9:b" } << QStringList { "1-6:a", "7:b" };
        // A closed stretch recorded after a later open one is stored with its own frames, and the
        // open one is left as it is.
        QTest::newRow("a last frame read later is stored as is")
            << QStringList { "10:a", "3-6:z" } << QStringList { "3-6:z", "10:a" };
        QTest::newRow("a stretch with its last frame closes the open one before")
            << QStringList { "1:a", "5-8:b" } << QStringList { "1-4:a", "5-8:b" };
        // The same text starting right after a closed stretch joins it: 1-4:a then 5:a becomes one
        // open stretch from 1.
        QTest::newRow("the same text after a stretch that ends just before goes on")
            << QStringList { "1-4:a", "5:a" } << QStringList { "1:a" };
        QTest::newRow("the same text after a gap is a stretch of its own")
            << QStringList { "1-4:a", "7:a" } << QStringList { "1-4:a", "7:a" };
        // Recording the same first frame again replaces the text already stored.
        QTest::newRow("the same frames read again: the new reading")
            << QStringList { "1:a", "1:b" } << QStringList { "1:b" };
    }

    void keepsStretches()
    {
        QFETCH(QStringList, recorded);
        QFETCH(QStringList, stored);
        // Every spec is recorded into the current run's directory; frames are not recorded first
        // here.
        for (const QString& spec : recorded)
            m_store.recordText(FrameStore::frameDirectory, parseStretch(spec));
        QCOMPARE(storedStretches(), stored);
    }

    void findsUnreadFrames_data()
    {
        QTest::addColumn<QStringList>("recorded");
        QTest::addColumn<int>("lastFrame");
        // Unread ranges come back newest first, as rangesText prints them.
        QTest::addColumn<QString>("unread"); // newest first

        QTest::newRow("nothing read") << QStringList {} << 10 << "1-10";
        // An open stretch reads as covering everything from its first frame to lastFrame, so with
        // 4:a and 10 frames only 1-3 is unread.
        QTest::newRow("an open stretch covers up to the last frame")
            << QStringList { "4:a" } << 10 << "1-3";
        // Closed stretches 3-5 and 8-9 with 12 frames leave 10-12, 6-7 and 1-2, listed from the
        // end backwards.
        QTest::newRow("gaps between stretches that end")
            << QStringList { "3-5:a", "8-9:b" } << 12 << "10-12,6-7,1-2";
        // The open 6 reaches to frame 10 and the later closed 2-3 fills in before it, so 4-5 and
        // 1-1 are what remain.
        QTest::newRow("an open stretch before a later one")
            << QStringList { "6:b", "2-3:a" } << 10 << "4-5,1-1";
        QTest::newRow("all read") << QStringList { "1-4:a", "5:b" } << 50 << "";
        // With a last frame of 0 there is nothing to read, whatever is stored.
        QTest::newRow("no frames") << QStringList { "1:a" } << 0 << "";
    }

    void findsUnreadFrames()
    {
        QFETCH(QStringList, recorded);
        QFETCH(int, lastFrame);
        QFETCH(QString, unread);
        for (const QString& spec : recorded)
            m_store.recordText(FrameStore::frameDirectory, parseStretch(spec));
        QCOMPARE(rangesText(m_store.unreadFrames(FrameStore::frameDirectory, lastFrame)), unread);
    }

    // What is stored is read back whole, words and boxes too; a frame before any text has none.
    void readsTheTextOfAFrame()
    {
        // Opened at 3, then closed by the stretch at 8 to give 3-7; frame 2 comes before any text,
        // and frame 10 lies past the closed 8-9.
        const ScreenText text = screenText(3, 0, { { "Open", "File" }, { "打开", "文件" } });
        m_store.recordText(FrameStore::frameDirectory, text);
        m_store.recordText(FrameStore::frameDirectory, screenText(8, 9, { { "later" } }));
        QVERIFY(!m_store.textAt(FrameStore::frameDirectory, 2));
        const std::optional<ScreenText> read = m_store.textAt(FrameStore::frameDirectory, 7);
        QVERIFY(read);
        QCOMPARE(read->firstFrame, 3);
        QCOMPARE(read->lastFrame, 7);
        // The read-back content keeps the join: a space between Latin words, none between Chinese,
        // and a newline between lines.
        QCOMPARE(read->content, QStringLiteral("Open File\n打开文件"));
        QCOMPARE(read->words, text.words);
        QVERIFY(!m_store.textAt(FrameStore::frameDirectory, 10));
    }

    void searches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("allRuns");
        QTest::addColumn<QString>("runName");
        QTest::addColumn<QStringList>("hits"); // run:first-last, newest first

        // "hello" is in all three runs, and the hits come current first, then the kept runs in the
        // catalogue's order.
        const QString all = QStringLiteral("current:1-5,%1:1-3,%2:1-2").arg(kNewer, kOlder);
        QTest::newRow("letters without regard to case, every run, newest first")
            << "hello" << true << QString() << all.split(QLatin1Char(','));
        QTest::newRow("capitals in the query")
            << "HeLLo" << true << QString() << all.split(QLatin1Char(','));
        // All terms must be in one stretch: the newer run has hello in 1-3 and world in 4-9, so it
        // drops out.
        QTest::newRow("two words in one stretch, not across stretches")
            << "HELLO world" << true << QString() << QStringList { "current:1-5", kOlder + ":1-2" };
        QTest::newRow("words on two lines of one stretch")
            << "world 打开" << true << QString() << QStringList { "current:1-5" };
        // A single character is in current 6-20 and in newer 4-9; two characters need both, so
        // only the current run is left.
        QTest::newRow("one Chinese character")
            << "蜻" << true << QString() << QStringList { "current:6-20", kNewer + ":4-9" };
        QTest::newRow("two Chinese characters")
            << "蜻蜓" << true << QString() << QStringList { "current:6-20" };
        QTest::newRow("two characters across two words")
            << "蜓飞" << true << QString() << QStringList { "current:6-20" };
        QTest::newRow("three Chinese characters")
            << "打开文" << true << QString() << QStringList { "current:1-5" };
        // Terms match inside words: "LD" finds WORLD and world, but not "hello" in newer 1-3.
        QTest::newRow("two letters, inside words")
            << "LD" << true << QString()
            << QStringList { "current:1-5", kNewer + ":4-9", kOlder + ":1-2" };
        QTest::newRow("a short and a long term")
            << "蜻 peace" << true << QString() << QStringList { kNewer + ":4-9" };
        QTest::newRow("a phrase") << "\"hello world\"" << true << QString()
                                  << QStringList { "current:1-5", kOlder + ":1-2" };
        QTest::newRow("a phrase the other way round finds nothing")
            << "\"world hello\"" << true << QString() << QStringList {};
        QTest::newRow("the words of it, any order")
            << "world hello" << true << QString() << QStringList { "current:1-5", kOlder + ":1-2" };
        QTest::newRow("a Chinese phrase with a space")
            << "\"打开 文件\"" << true << QString() << QStringList { "current:1-5" };
        QTest::newRow("no match") << "zebra" << true << QString() << QStringList {};
        // With allRuns false, a run name searches just that kept run, and an empty name searches
        // just the current run.
        QTest::newRow("one kept run")
            << "hello" << false << kNewer << QStringList { kNewer + ":1-3" };
        QTest::newRow("the current run alone")
            << "hello" << false << QString() << QStringList { "current:1-5" };
    }

    void searches()
    {
        QFETCH(QString, query);
        QFETCH(bool, allRuns);
        QFETCH(QString, runName);
        QFETCH(QStringList, hits);
        // Each data row builds the three runs afresh, since init cleared the folder.
        makeRuns();
        const TextSearchResult result = m_search.search(query, allRuns, runName);
        QCOMPARE(hitNames(result), hits);
        // No run here is missing, damaged, locked or old, so rebuilding must be false.
        QVERIFY(!result.rebuilding);
    }

    // A phrase is looked for as the lines join its words: without a space where a word ends or
    // begins with a Chinese, Japanese or Korean character or their punctuation. Each row's middle
    // character is one that only the lines or only the search once counted as such.
    void findsAPhraseAsTheLinesJoinedIt_data()
    {
        // One line given as separate words; the expected line is how ScreenLines joins them.
        QTest::addColumn<QStringList>("words"); // one line, read a word at a time
        QTest::addColumn<QString>("line");

        QTest::newRow("a Chinese character")
            << QStringList { "Qt", "的", "API" } << QStringLiteral("Qt的API");
        QTest::newRow("a wavy low line of the compatibility forms")
            << QStringList { "Note", "﹏﹏", "draft" } << QStringLiteral("Note﹏﹏draft");
        QTest::newRow("a vertical form")
            << QStringList { "Title", "︰", "draft" } << QStringLiteral("Title︰draft");
        QTest::newRow("a Hangul letter")
            << QStringList { "jamo", "ᄀ", "end" } << QStringLiteral("jamoᄀend");
        QTest::newRow("kana beyond the basic plane")
            << QStringList { "kana", "𛀁", "end" } << QStringLiteral("kana𛀁end");
        QTest::newRow("a stroke") << QStringList { "stroke", "㇀", "end" }
                                  << QStringLiteral("stroke㇀end");
        QTest::newRow("an ideographic description character")
            << QStringList { "left", "⿰", "right" } << QStringLiteral("left⿰right");
        QTest::newRow("Latin words keep their space")
            << QStringList { "review", "the", "draft" } << QStringLiteral("review the draft");
    }

    void findsAPhraseAsTheLinesJoinedIt()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, line);
        QList<TextWord> read;
        // The words sit in one row of boxes, so ScreenLines puts them on a single line.
        for (int i = 0; i < words.size(); ++i)
            read.append({ words[i], wordBox(0, i), 0 });
        ScreenLines lines;
        // The rectangle covers all the boxes. The first check proves that the line reader joins
        // the words without a space at the middle character, except in the Latin row.
        lines.replace(QRect(0, 0, 1000, 100), read);
        QCOMPARE(lines.content(), line);

        recordFrames(FrameStore::frameDirectory, 3);
        // An open stretch from frame 1, its time matching frame 1's, holding the content and words
        // produced by ScreenLines.
        m_store.recordText(FrameStore::frameDirectory,
            { 1, 0, 1'800'000'000'300, lines.content(), lines.words() });
        // The query is the words quoted as a phrase with spaces between, so the search must drop
        // the spaces where the stored line has none.
        const TextSearchResult result = m_search.search(
            QLatin1Char('"') + words.join(QLatin1Char(' ')) + QLatin1Char('"'), false);
        QCOMPARE(hitNames(result), QStringList { "current:1-3" });
        QCOMPARE(result.hits.first().line, line);
    }

    // The line of the first term's match, and the boxes of the words that make up each match.
    void showsWhereTheWordsAre_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<QRect>>("boxes");

        // All of these search the current run, where only 6-20 holds these words, so each row
        // expects one hit.
        QTest::newRow("a word") << "report"
                                << "Quarterly Report draft" << QList<QRect> { wordBox(0, 1) };
        QTest::newRow("inside a word")
            << "uart"
            << "Quarterly Report draft" << QList<QRect> { wordBox(0, 0) };
        QTest::newRow("a phrase: its words together")
            << "\"quarterly report\""
            << "Quarterly Report draft" << QList<QRect> { wordBox(0, 0).united(wordBox(0, 1)) };
        // Matches on two lines: the hit's line is the first term's line, and the first term's box
        // comes before the second term's.
        QTest::newRow("two terms on two lines, the first's line")
            << "池塘 draft"
            << "蜻蜓飞过池塘" << QList<QRect> { wordBox(1, 2), wordBox(0, 2) };
        // A match across two joined words unites the two word boxes.
        QTest::newRow("Chinese across two words")
            << "蜓飞"
            << "蜻蜓飞过池塘" << QList<QRect> { wordBox(1, 0).united(wordBox(1, 1)) };
        QTest::newRow("every match of a term")
            << "r draft"
            << "Quarterly Report draft"
            << QList<QRect> { wordBox(0, 0), wordBox(0, 1), wordBox(0, 2) };
    }

    void showsWhereTheWordsAre()
    {
        QFETCH(QString, query);
        QFETCH(QString, line);
        QFETCH(QList<QRect>, boxes);
        makeRuns();
        const TextSearchResult result = m_search.search(query, false);
        QCOMPARE(result.hits.size(), 1);
        const TextHit& hit = result.hits.first();
        QCOMPARE(hit.line, line);
        QCOMPARE(hit.boxes, boxes);
        // The hit is dated by its stretch's capture time, frame 6's.
        QCOMPARE(hit.capturedMs, 1'800'000'000'000 + 6 * 300LL);
        QCOMPARE(hit.runDirectory, FrameStore::frameDirectory);
    }

    // Adjacent stretches that show the matching line in the same place are one result, from the
    // first's first frame to the last's last, dated by the first; pages and the count agree.
    void mergesALineThatStays_data()
    {
        QTest::addColumn<QStringList>("stretches");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits");

        // Twelve adjacent three-frame stretches, 1-3 up to 34-36. Only the clock line changes,
        // 10:00:10 up to 10:00:21, so each tick is a stretch of its own while the other lines stay
        // the same.
        QStringList ticking;
        for (int tick = 0; tick < 12; ++tick)
            ticking.append(QStringLiteral("%1-%2:10:00:%3|合同 第二版 已签署|Budget review")
                               .arg(1 + 3 * tick)
                               .arg(3 + 3 * tick)
                               .arg(10 + tick));
        QTest::newRow("a line beside a ticking clock: one result")
            << ticking << "第二版" << QStringList { "current:1-36" };
        QTest::newRow("the same, a one-character term")
            << ticking << "签" << QStringList { "current:1-36" };
        QTest::newRow("the same, a word of another line")
            << ticking << "budget" << QStringList { "current:1-36" };
        // Because the matching clock line differs at each tick, the first three ticks give three
        // results, newest first.
        QTest::newRow("the clock itself: a result a tick") << ticking.mid(
            0, 3) << "10:00" << QStringList { "current:7-9", "current:4-6", "current:1-3" };
        QTest::newRow("the same text in two places: two results")
            << QStringList { "1-3:clock 1|合同 草稿|a", "4-6:clock 2|a|b|c|合同 草稿" } << "合同"
            << QStringList { "current:4-6", "current:1-3" };
        // Here the matching line moves down by a single line, and the data expects the two
        // stretches to merge.
        QTest::newRow("moved by a line: still one") << QStringList { "1-3:clock 1|合同 草稿",
            "4-6:clock 2|new|合同 草稿" } << "合同" << QStringList { "current:1-6" };
        // A frame with no text (4) between the stretches keeps them apart.
        QTest::newRow("frames without text between: two results")
            << QStringList { "1-3:clock 1|合同 草稿", "5-7:clock 2|合同 草稿" } << "合同"
            << QStringList { "current:5-7", "current:1-3" };
        QTest::newRow("the line changed: two results") << QStringList { "1-3:clock 1|合同 草稿",
            "4-6:clock 2|合同 定稿" } << "合同" << QStringList { "current:4-6", "current:1-3" };
        // Merging needs the stretches to be adjacent with the match in each. A stretch without the
        // term between two that have it splits them.
        QTest::newRow("a stretch between without the word: two results")
            << QStringList { "1-3:合同 草稿", "4-6:别的", "7-9:合同 草稿" } << "合同"
            << QStringList { "current:7-9", "current:1-3" };
    }

    void mergesALineThatStays()
    {
        QFETCH(QStringList, stretches);
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        // Forty frames cover the twelve ticks' 36 frames.
        recordFrames(FrameStore::frameDirectory, 40);
        for (const ScreenText& text : ::stretches(stretches))
            m_store.recordText(FrameStore::frameDirectory, text);
        const TextSearchResult result = m_search.search(query);
        QCOMPARE(hitNames(result), hits);
        // Every merged hit is checked against its first frame's time.
        QCOMPARE(result.hits.last().capturedMs,
            1'800'000'000'000 + result.hits.last().firstFrame * 300LL);
        QCOMPARE(m_search.count(query), hits.size());
        // A page of one at a time gives the same results.
        QStringList paged;
        // Each page starts after the last hit of the one before. The first page passes null.
        std::optional<TextHit> after;
        // At most hits.size() + 1 pages are fetched, so a `more` flag that never clears still ends
        // the loop.
        for (int page = 0; page <= hits.size(); ++page) {
            const TextSearchResult one = m_search.searchPage(query, after ? &*after : nullptr, 1);
            paged += hitNames(one);
            // `more` must be true exactly while results remain after this page.
            QCOMPARE(one.more, paged.size() < hits.size());
            if (!one.more)
                break;
            after = one.hits.last();
        }
        QCOMPARE(paged, hits);
    }

    // A quoted phrase is also found where the screen broke it over lines that follow each other,
    // however many: the lines joined as the words of a line are. Not across stretches.
    void findsAPhraseAcrossALineBreak_data()
    {
        QTest::addColumn<QStringList>("stretches");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<QRect>>("boxes");

        // A phrase split at a line break: the hit's line is the line where the phrase begins, with
        // a box for each line's part in order.
        QTest::newRow("English, at the space")
            << QStringList { "1-3:please review|draft today" } << "\"review draft\""
            << QStringList { "current:1-3" } << "please review"
            << QList<QRect> { wordBox(0, 1), wordBox(1, 0) };
        // Chinese lines join with no space, so "会议" at the end of one line and "记录" at the start
        // of the next make "会议记录".
        QTest::newRow("Chinese, between two characters")
            << QStringList { "1-3:明天 会议|记录 在此" } << "\"会议记录\""
            << QStringList { "current:1-3" } << "明天会议"
            << QList<QRect> { wordBox(0, 1), wordBox(1, 0) };
        QTest::newRow("Chinese, a short piece either side")
            << QStringList { "1-3:开会|议记录" } << "\"会议\"" << QStringList { "current:1-3" }
            << "开会" << QList<QRect> { wordBox(0, 0), wordBox(1, 0) };
        const auto united = [](QRect a, QRect b) { return a.united(b); };
        // Words of the phrase on the same line unite into one box, one box per line.
        QTest::newRow("English, over four lines")
            << QStringList { "1-3:please review|the draft|of the|budget today" }
            << "\"review the draft of the budget\"" << QStringList { "current:1-3" }
            << "please review"
            << QList<QRect> { wordBox(0, 1), united(wordBox(1, 0), wordBox(1, 1)),
                   united(wordBox(2, 0), wordBox(2, 1)), wordBox(3, 0) };
        QTest::newRow("the same, in capitals")
            << QStringList { "1-3:please REVIEW|The Draft|OF THE|budget today" }
            << "\"Review the DRAFT of the budget\"" << QStringList { "current:1-3" }
            << "please REVIEW"
            << QList<QRect> { wordBox(0, 1), united(wordBox(1, 0), wordBox(1, 1)),
                   united(wordBox(2, 0), wordBox(2, 1)), wordBox(3, 0) };
        // Case folding goes beyond ASCII, so lowercase ö and ü in the query match the capitals in
        // the text.
        QTest::newRow("letters with a case beyond ASCII, over three lines")
            << QStringList { "1-3:die Größe|der|Übersicht hier" } << "\"größe der übersicht\""
            << QStringList { "current:1-3" } << "die Größe"
            << QList<QRect> { wordBox(0, 1), wordBox(1, 0), wordBox(2, 0) };
        QTest::newRow("Chinese, over three lines")
            << QStringList { "1-3:明天 会|议记|录 在此" } << "\"会议记录\""
            << QStringList { "current:1-3" } << "明天会"
            << QList<QRect> { wordBox(0, 1), wordBox(1, 0), wordBox(2, 0) };
        QTest::newRow("a long Chinese phrase over four lines")
            << QStringList { "1-3:今天 春天的池|塘边有一只蜻|蜓飞过了小小|的荷叶 上" }
            << "\"春天的池塘边有一只蜻蜓飞过了小小的荷叶\"" << QStringList { "current:1-3" }
            << "今天春天的池"
            << QList<QRect> { wordBox(0, 1), wordBox(1, 0), wordBox(2, 0), wordBox(3, 0) };
        QTest::newRow("English and Chinese over three lines")
            << QStringList { "1-3:open the|文件|menu now" } << "\"the 文件 menu\""
            << QStringList { "current:1-3" } << "open the"
            << QList<QRect> { wordBox(0, 1), wordBox(1, 0), wordBox(2, 0) };
        // Split over two stretches, the phrase is not found.
        QTest::newRow("not across stretches")
            << QStringList { "1-3:please review", "4-6:draft today" } << "\"review draft\""
            << QStringList {} << QString() << QList<QRect> {};
        // A term without quotes is not joined across lines: "rev" and "iew" never make "review".
        QTest::newRow("not a word broken apart") << QStringList { "1-3:rev|iew" } << "review"
                                                 << QStringList {} << QString() << QList<QRect> {};
        // An empty line between breaks the chain of lines.
        QTest::newRow("not over an empty line")
            << QStringList { "1-3:明天 会议||记录" } << "\"会议记录\"" << QStringList {}
            << QString() << QList<QRect> {};
        QTest::newRow("not with a line between")
            << QStringList { "1-3:please review|other|draft today" } << "\"review draft\""
            << QStringList {} << QString() << QList<QRect> {};
        QTest::newRow("not the other way round")
            << QStringList { "1-3:draft|review" } << "\"review draft\"" << QStringList {}
            << QString() << QList<QRect> {};
    }

    void findsAPhraseAcrossALineBreak()
    {
        QFETCH(QStringList, stretches);
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        QFETCH(QString, line);
        QFETCH(QList<QRect>, boxes);
        // Six frames cover every stretch in these rows.
        recordFrames(FrameStore::frameDirectory, 6);
        for (const ScreenText& text : ::stretches(stretches))
            m_store.recordText(FrameStore::frameDirectory, text);
        const TextSearchResult result = m_search.search(query);
        QCOMPARE(hitNames(result), hits);
        // The first page and the count find them alike.
        QCOMPARE(hitNames(m_search.searchPage(query, nullptr, 10)), hits);
        QCOMPARE(m_search.count(query), hits.size());
        // The line and box checks only apply when something is found.
        if (hits.isEmpty())
            return;
        QCOMPARE(result.hits.first().line, line);
        QCOMPARE(result.hits.first().boxes, boxes);
    }

    // Terms of one or two characters are found through texts_short, which every write keeps in
    // step with texts; stretches not in it yet (an index of an older version) are read instead,
    // and given their place in it by the writes that follow.
    void findsShortTermsThroughTheirTable()
    {
        makeRuns();
        // Looks up the current run's rows in texts_short holding the token for the given
        // characters, as one quoted phrase.
        const auto rowsOf = [this](const QString& characters) {
            return sqlRows(localIndex(),
                "SELECT rowid FROM texts_short WHERE texts_short MATCH '\"" + shortToken(characters)
                    + "\"'");
        };
        // After normal writes, no stretch waits in texts_unindexed.
        QCOMPARE(sqlRows(localIndex(), "SELECT id FROM texts_unindexed").size(), 0);
        QCOMPARE(rowsOf(QStringLiteral("蜻")).size(), 1);
        QCOMPARE(rowsOf(QStringLiteral("蜓飞")).size(), 1);
        // Of the current run's text only "Hello" holds "lo", so a single row.
        QCOMPARE(rowsOf(QStringLiteral("lo")).size(), 1);

        // The same frames read again: the old reading's characters go with it.
        m_store.recordText(FrameStore::frameDirectory,
            screenText(6, 0, { { "Quarterly", "Report" }, { "池塘" } }));
        QCOMPARE(rowsOf(QStringLiteral("蜻")).size(), 0);
        QCOMPARE(rowsOf(QStringLiteral("池塘")).size(), 1);
        QCOMPARE(hitNames(m_search.search(QStringLiteral("蜻"), false)), QStringList {});
        QCOMPARE(hitNames(m_search.search(QStringLiteral("池塘"), false)),
            QStringList { "current:6-20" });

        // The search goes by the table: a stretch missing from it is not found ...
        QCOMPARE(sqlRows(localIndex(), "INSERT INTO texts_short(texts_short) VALUES('delete-all')")
                     .size(),
            0);
        QCOMPARE(hitNames(m_search.search(QStringLiteral("池"), false)), QStringList {});
        // ... but one listed as not in it yet is read.
        sqlRows(localIndex(), "INSERT INTO texts_unindexed(id) SELECT id FROM texts");
        QCOMPARE(
            hitNames(m_search.search(QStringLiteral("池"), false)), QStringList { "current:6-20" });
        // The next write gives the stretches their characters.
        m_store.recordText(FrameStore::frameDirectory, parseStretch(QStringLiteral("21:蜻蜓")));
        QCOMPARE(sqlRows(localIndex(), "SELECT id FROM texts_unindexed").size(), 0);
        QCOMPARE(rowsOf(QStringLiteral("池")).size(), 1);
        QCOMPARE(hitNames(m_search.search(QStringLiteral("蜻"), false)),
            QStringList { "current:21-21" });
        // Or all at once (lumetra --index).
        sqlRows(localIndex(),
            "INSERT INTO texts_short(texts_short) VALUES('delete-all'); "
            "INSERT INTO texts_unindexed(id) SELECT id FROM texts");
        // Three stretches by then: 1-5, 6-20 and the open 21.
        QCOMPARE(sqlRows(localIndex(), "SELECT id FROM texts_unindexed").size(), 3);
        // This indexes all waiting stretches in one call, instead of a few per write.
        m_store.indexShortTerms(FrameStore::frameDirectory);
        QCOMPARE(sqlRows(localIndex(), "SELECT id FROM texts_unindexed").size(), 0);
        QCOMPARE(rowsOf(QStringLiteral("蜓")).size(), 1);
        QCOMPARE(rowsOf(QStringLiteral("池塘")).size(), 1);
    }

    // While the writes give an older index's stretches their characters a few at a time, a one-
    // or two-character term is found in all of them: those in texts_short through it, the rest
    // read; the first page and the count alike.
    void findsShortTermsWhileTheTableFills_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("one character") << "池";
        QTest::newRow("two characters") << "池塘";
        QTest::newRow("two letters, in capitals") << "PO";
    }

    void findsShortTermsWhileTheTableFills()
    {
        QFETCH(QString, query);
        // Three writes' worth of waiting stretches, so filling the table takes more than one
        // write.
        const int stretchCount = 3 * SqliteTextStore::kPendingPerWrite;
        // A frame apart, so that each is a result of its own.
        recordFrames(FrameStore::frameDirectory, 3 * stretchCount + 10);
        QStringList expected;
        for (int i = 0; i < stretchCount; ++i) {
            m_store.recordText(FrameStore::frameDirectory,
                screenText(
                    1 + 3 * i, 2 + 3 * i, { { "clock", QString::number(i) }, { "池塘", "pond" } }));
            // Expected hits are prepended so the list ends up newest first, as the search returns
            // it.
            expected.prepend(QStringLiteral("current:%1-%2").arg(1 + 3 * i).arg(2 + 3 * i));
        }
        // As an index of the version before texts_short has it once opened.
        sqlRows(localIndex(),
            "INSERT INTO texts_short(texts_short) VALUES('delete-all'); "
            "INSERT INTO texts_unindexed(id) SELECT id FROM texts");
        // Each check covers all three paths (search, the first page of 100 and count) over the
        // same stretches.
        const auto verifyAllFound = [&]() {
            QCOMPARE(hitNames(m_search.search(query)), expected);
            QCOMPARE(hitNames(m_search.searchPage(query, nullptr, 100)), expected);
            QCOMPARE(m_search.count(query), expected.size());
        };
        verifyAllFound();
        // Each write gives a few more their characters (the newest first).
        qsizetype left = stretchCount;
        for (int write = 0; left > 0; ++write) {
            // Each write adds an open stretch past the others, whose text does not match the
            // query, so the expected hits stay the same.
            m_store.recordText(FrameStore::frameDirectory,
                screenText(
                    3 * stretchCount + 1 + write, 0, { { "other", QString::number(write) } }));
            const qsizetype now = sqlRows(localIndex(), "SELECT id FROM texts_unindexed").size();
            // The waiting count must fall with every write, which also makes sure this loop ends.
            QVERIFY(now < left);
            left = now;
            verifyAllFound();
            if (QTest::currentTestFailed())
                return;
        }
        // The tokens are stored in lowercase, so the query is lowered before building its token;
        // each stretch then has exactly one row.
        QCOMPARE(sqlRows(localIndex(),
                     "SELECT rowid FROM texts_short WHERE texts_short MATCH '\""
                         + shortToken(query.toLower()) + "\"'")
                     .size(),
            stretchCount);
    }

    // An index of the version before texts_short opens, keeps its text, and gets the table; its
    // short terms are found all along.
    void upgradesAnIndexWithoutTheShortTable()
    {
        makeRuns();
        // Copies the older schema: its triggers and tables are dropped, and user_version is set to
        // 2.
        sqlRows(localIndex(),
            "DROP TRIGGER texts_short_pending; DROP TRIGGER texts_short_gone; "
            "DROP TABLE texts_short; DROP TABLE texts_unindexed; PRAGMA user_version=2");
        // Searching the old index already finds the short term, without writing anything.
        QCOMPARE(
            hitNames(m_search.search(QStringLiteral("蜓"), false)), QStringList { "current:6-20" });
        // The first write brings the schema up to kSchemaVersion and indexes all the stretches
        // already there.
        m_store.recordText(FrameStore::frameDirectory, parseStretch(QStringLiteral("21:新的")));
        QCOMPARE(sqlRows(localIndex(), "PRAGMA user_version"),
            QStringList { QString::number(SqliteFrameIndex::kSchemaVersion) });
        QCOMPARE(sqlRows(localIndex(), "SELECT id FROM texts_unindexed").size(), 0);
        // The two stretches from makeRuns are kept, with the new open stretch at 21 added to them.
        QCOMPARE(storedStretches().size(), 3);
        QCOMPARE(
            hitNames(m_search.search(QStringLiteral("蜓"), false)), QStringList { "current:6-20" });
        QCOMPARE(hitNames(m_search.search(QStringLiteral("新"), false)),
            QStringList { "current:21-21" });
    }

    // Each stretch keeps the window that had the keyboard at its first frame: given with each
    // result, and app:NAME (a part of the program's name, any case) keeps the results of that
    // program's windows.
    void findsByTheWindowsProgram_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("hits");
        // Three stretches: 1-10 with no program, 11-20 and 21-30 under two different programs.
        QTest::newRow("any program")
            << "report" << QStringList { "current:21-30", "current:11-20", "current:1-10" };
        QTest::newRow("by its name") << "report app:firefox" << QStringList { "current:11-20" };
        // The app: filter can come before the text term and matches part of the name in any case.
        QTest::newRow("other case, a part, first")
            << "app:FIRE report" << QStringList { "current:11-20" };
        QTest::newRow("another program") << "report app:okular" << QStringList { "current:21-30" };
        QTest::newRow("no such program") << "report app:gimp" << QStringList {};
        // '%' is matched as itself, not as a wildcard, so it finds nothing.
        QTest::newRow("no wildcards") << "report app:%" << QStringList {};
        // Inside quotes, app: is part of the text to find.
        QTest::newRow("quoted: text to find") << "\"app:firefox\"" << QStringList {};
    }

    void findsByTheWindowsProgram()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, hits);
        const QString current = FrameStore::frameDirectory;
        recordFrames(current, 30);
        // A stretch with no app set, which the store keeps as NULL.
        ScreenText unknown = screenText(1, 10, { { "Quarterly", "Report" } });
        ScreenText browser = screenText(11, 20, { { "Quarterly", "Report", "online" } });
        browser.app = QStringLiteral("Firefox");
        browser.windowTitle = QStringLiteral("季度报告 — Mozilla Firefox");
        // Open at 21, so its hits run to frame 30, the last recorded frame.
        ScreenText viewer = screenText(21, 0, { { "Quarterly", "Report", "printed" } });
        viewer.app = QStringLiteral("okular");
        viewer.windowTitle = QStringLiteral("report.pdf");
        // They are recorded in frame order; each closes the one before.
        for (const ScreenText& text : { unknown, browser, viewer })
            m_store.recordText(current, text);
        QCOMPARE(m_store.textAt(current, 12)->windowTitle, browser.windowTitle);
        QCOMPARE(m_store.textAt(current, 5)->app, QString());
        QCOMPARE(sqlRows(localIndex(), "SELECT COUNT(*) FROM texts WHERE app IS NULL"),
            QStringList { "1" });

        const TextSearchResult result = m_search.search(query, false);
        QCOMPARE(hitNames(result), hits);
        // Each hit has its own stretch's program and title, matched by first frame.
        for (const TextHit& hit : result.hits) {
            const ScreenText& stored
                = hit.firstFrame == 1 ? unknown : (hit.firstFrame == 11 ? browser : viewer);
            QCOMPARE(hit.app, stored.app);
            QCOMPARE(hit.windowTitle, stored.windowTitle);
        }
    }

    // An index made before stretches had their window: searched as it is (nothing written, no
    // program known), and given the columns in place, its text kept, once the store writes to it.
    void upgradesAnIndexWithoutWindows()
    {
        makeRuns();
        // Copies an index from before windows were stored: the two columns are dropped and
        // user_version is set to 3.
        sqlRows(localIndex(),
            "ALTER TABLE texts DROP COLUMN app; ALTER TABLE texts DROP COLUMN window_title; "
            "PRAGMA user_version=3");
        QCOMPARE(hitNames(m_search.search(QStringLiteral("report"), false)),
            QStringList { "current:6-20" });
        QCOMPARE(
            hitNames(m_search.search(QStringLiteral("report app:firefox"), false)), QStringList {});
        // Searching leaves the old schema alone: the version and the column count stay as they
        // were.
        QCOMPARE(sqlRows(localIndex(), "PRAGMA user_version"), QStringList { "3" });
        QCOMPARE(sqlRows(localIndex(), "SELECT COUNT(*) FROM pragma_table_info('texts')"),
            QStringList { "6" });

        ScreenText text = screenText(21, 0, { { "Report", "final" } });
        text.app = QStringLiteral("firefox");
        // The first write adds the columns and brings the version up, keeping the old rows.
        m_store.recordText(FrameStore::frameDirectory, text);
        QCOMPARE(sqlRows(localIndex(), "PRAGMA user_version"),
            QStringList { QString::number(SqliteFrameIndex::kSchemaVersion) });
        QCOMPARE(storedStretches().size(), 3);
        // The old rows have no program, so with the app filter only the new stretch is found.
        QCOMPARE(hitNames(m_search.search(QStringLiteral("report"), false)),
            (QStringList { "current:21-21", "current:6-20" }));
        QCOMPARE(hitNames(m_search.search(QStringLiteral("report app:firefox"), false)),
            QStringList { "current:21-21" });
    }

    // A run whose text cannot be read gives no hits and says so; the other runs still answer.
    void tellsOfRunsItCannotRead_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("damaged") << "damaged";
        QTest::newRow("missing") << "missing";
        QTest::newRow("locked") << "locked";
        QTest::newRow("no text yet (an index of an older version)") << "older";
    }

    void tellsOfRunsItCannotRead()
    {
        QFETCH(QString, trouble);
        makeRuns();
        // Only the newer kept run is damaged; the current and older runs must still answer.
        const QString path = localIndex(kNewer);
        sqlite3* holder = nullptr;
        if (trouble == QLatin1String("damaged")) {
            QVERIFY(QFile::remove(path));
            // 8192 bytes of 'x' cannot be read as a SQLite database.
            QVERIFY(writeBytes(path, QByteArray(8192, 'x')));
        } else if (trouble == QLatin1String("missing")) {
            QVERIFY(QFile::remove(path));
        } else if (trouble == QLatin1String("locked")) {
            // An exclusive locking mode plus an exclusive transaction with a write holds this
            // connection's lock on the database until holder is closed, which happens after the
            // search.
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
            QCOMPARE(sqlite3_exec(holder,
                         "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                         "UPDATE texts SET captured_ms = captured_ms;",
                         nullptr, nullptr, nullptr),
                SQLITE_OK);
        } else {
            QVERIFY(QFile::remove(path));
            QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &holder), SQLITE_OK);
            // A frames-only database at user_version 1, with no texts table.
            QCOMPARE(sqlite3_exec(holder,
                         "CREATE TABLE frames(number INTEGER PRIMARY KEY, captured_ms INTEGER); "
                         "PRAGMA user_version=1;",
                         nullptr, nullptr, nullptr),
                SQLITE_OK);
            sqlite3_close(holder);
            holder = nullptr;
        }
        const TextSearchResult result = m_search.search(QStringLiteral("hello"));
        // Closing a null handle does nothing, so this line serves every row.
        sqlite3_close(holder);
        QVERIFY(result.rebuilding);
        // The newer run gives nothing, while the current and older runs are found as usual.
        QCOMPARE(hitNames(result), (QStringList { "current:1-5", kOlder + ":1-2" }));
    }

    // A damaged database is started anew by the store: what is recorded after is kept.
    void aDamagedIndexStartsAnew()
    {
        QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Ostrel/.lumetra")));
        // The file is garbage before the store first opens it.
        QVERIFY(writeBytes(localIndex(), QByteArray(8192, 'x')));
        m_store.recordText(FrameStore::frameDirectory, parseStretch(QStringLiteral("4:again")));
        QCOMPARE(storedStretches(), QStringList { "4:again" });
        // The open stretch at 4 covers 4-5, so only 1-3 is unread.
        QCOMPARE(rangesText(m_store.unreadFrames(FrameStore::frameDirectory, 5)), "1-3");
    }

    // Forgotten text is gone: from the search, from the store, and from the database's bytes.
    void forgetsText()
    {
        makeRuns();
        // 蜓 of the current run, in texts_short (its index keeps the ends of tokens, the rest
        // shared with the token before).
        const QByteArray kept = shortToken(QStringLiteral("蜓"));
        // Before forgetting, the token can be found in the main file or its WAL.
        QVERIFY((readBytes(localIndex()) + readBytes(localIndex() + QLatin1String("-wal")))
                    .contains(kept));
        // Forgets only the current run's text; the newer kept run keeps its 蜻.
        m_store.forgetText(FrameStore::frameDirectory);
        QCOMPARE(hitNames(m_search.search(QStringLiteral("quarterly"))), QStringList {});
        QCOMPARE(hitNames(m_search.search(QStringLiteral("蜻"))), QStringList { kNewer + ":4-9" });
        QVERIFY(!m_store.textAt(FrameStore::frameDirectory, 7));
        // The frames stay recorded, so every one of the 20 becomes unread again.
        QCOMPARE(rangesText(m_store.unreadFrames(FrameStore::frameDirectory, 20)), "1-20");
        QCOMPARE(sqlRows(localIndex(),
                     "SELECT rowid FROM texts_short WHERE texts_short MATCH '\"u873bu8713\"'"),
            QStringList {});
        // Neither the main file nor the WAL may hold the forgotten word or token; the suffix names
        // the file that failed.
        for (const char* suffix : { "", "-wal" }) {
            const QByteArray bytes = readBytes(localIndex() + QLatin1String(suffix));
            QVERIFY2(!bytes.contains("Quarterly"), suffix);
            QVERIFY2(!bytes.contains(kept), suffix);
        }
        // And new text is found again.
        m_store.recordText(
            FrameStore::frameDirectory, parseStretch(QStringLiteral("21:Quarterly")));
        QCOMPARE(hitNames(m_search.search(QStringLiteral("quarterly"), false)),
            QStringList { "current:21-21" });
    }

    void splitsQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");
        // Words split on any run of spaces or tabs.
        QTest::newRow("words") << " a  bc\tdef " << QStringList { "a", "bc", "def" };
        // Space runs inside a phrase shrink to single spaces.
        QTest::newRow("a phrase") << "x \"hello   world\" y"
                                  << QStringList { "x", "hello world", "y" };
        // Spaces next to Chinese characters are dropped from the phrase; here the Latin word after
        // them keeps no space either.
        QTest::newRow("a Chinese phrase: no space at Chinese characters")
            << "\"打开 文件 File\"" << QStringList { "打开文件File" };
        // A quote with no closing quote takes the rest of the query as one phrase.
        QTest::newRow("an open quote runs to the end") << "\"a b" << QStringList { "a b" };
        // An empty phrase adds no term.
        QTest::newRow("nothing") << " \"\" " << QStringList {};
    }

    void splitsQueries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        QCOMPARE(SqliteTextSearch::terms(query), terms);
    }
};

// Runs every test function without a GUI application object.
QTEST_GUILESS_MAIN(TestTextIndex)
#include "tst_textindex.moc"
