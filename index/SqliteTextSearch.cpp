#include "index/SqliteTextSearch.h"

#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "index/TextWords.h"
#include "index/WordSpacing.h"
#include "platform/PlatformLog.h"
#include "platform/files/FileSystem.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The trigram index finds terms of this many characters or more.
constexpr int kIndexedCharacters = 3;
// The text index is read between the recorder's writes; a search waits no longer for a lock.
constexpr int kBusyTimeoutMs = 100;

// Letters without regard to case, one UTF-16 unit for one, so that places in the folded text are
// places in the text.
void fold(QString& text)
{
    for (QChar& c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                c = QChar(char16_t(unit + (u'a' - u'A')));
        } else if (!c.isSurrogate()) {
            c = c.toCaseFolded();
        }
    }
}

QString folded(QString text)
{
    fold(text);
    return text;
}

// How a term is looked for in the UTF-8 text of a stretch.
enum class Scan {
    Bytes, // no letter of it has a case: the bytes themselves
    AsciiFolded, // its letters with a case are ASCII: the text with ASCII folded
    Folded, // the text as a folded QString
};

struct Term {
    QString text; // as written
    QString folded;
    QByteArray foldedUtf8;
    Scan scan = Scan::Bytes;
    int characters = 0;
};

Term makeTerm(const QString& text)
{
    Term term { text, folded(text), {}, Scan::Bytes, int(text.toUcs4().size()) };
    term.foldedUtf8 = term.folded.toUtf8();
    for (const QChar c : text) {
        const bool hasCase
            = c.isSurrogate() || c.toUpper() != c || c.toLower() != c || c.toCaseFolded() != c;
        if (!hasCase)
            continue;
        if (c.unicode() < 0x80 && term.scan == Scan::Bytes)
            term.scan = Scan::AsciiFolded;
        else if (c.unicode() >= 0x80)
            term.scan = Scan::Folded;
    }
    return term;
}

// A phrase as the text has it: its words joined as the lines join the words read (WordSpacing).
QString phraseText(const QString& phrase)
{
    const QList<uint> characters = phrase.simplified().toUcs4();
    QString result;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        if (c == U' ' && i > 0 && i + 1 < characters.size()
            && !WordSpacing::spaceBetween(characters[i - 1], characters[i + 1]))
            continue;
        const char32_t one[] = { c };
        result += QString::fromUcs4(one, 1);
    }
    return result;
}

// One FTS5 string per term, inner quotes doubled: every term, anywhere in the text.
QByteArray matchExpression(const std::vector<Term>& terms)
{
    QStringList strings;
    for (const Term& term : terms)
        if (term.characters >= kIndexedCharacters)
            strings.append(QLatin1Char('"')
                + QString(term.text).replace(QLatin1Char('"'), QStringLiteral("\"\""))
                + QLatin1Char('"'));
    return strings.join(QLatin1Char(' ')).toUtf8();
}

// Whether every term is in the UTF-8 text of a stretch; asciiFolded is a buffer it may reuse.
bool containsAll(const char* text, int size, const std::vector<Term>& terms,
    QByteArray& asciiFolded, QString& foldedText)
{
    bool haveAscii = false;
    bool haveFolded = false;
    for (const Term& term : terms) {
        switch (term.scan) {
        case Scan::Bytes:
            if (!memmem(text, std::size_t(size), term.foldedUtf8.constData(),
                    std::size_t(term.foldedUtf8.size())))
                return false;
            break;
        case Scan::AsciiFolded:
            if (!haveAscii) {
                asciiFolded.resize(size);
                char* out = asciiFolded.data();
                for (int i = 0; i < size; ++i) {
                    const char c = text[i];
                    out[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
                }
                haveAscii = true;
            }
            if (!memmem(asciiFolded.constData(), std::size_t(size), term.foldedUtf8.constData(),
                    std::size_t(term.foldedUtf8.size())))
                return false;
            break;
        case Scan::Folded:
            if (!haveFolded) {
                foldedText = folded(QString::fromUtf8(text, size));
                haveFolded = true;
            }
            if (!foldedText.contains(term.folded))
                return false;
            break;
        }
    }
    return true;
}

// The line with the first term's first match, and the boxes of the words that make up each match.
// Only the words of lines with a match are decoded: a screen has hundreds of words.
void describeHit(const QString& content, const QByteArray& wordBytes,
    const std::vector<Term>& terms, TextHit& hit)
{
    const QString foldedContent = folded(content);
    std::vector<qsizetype> lineStarts { 0 };
    for (qsizetype at = content.indexOf(QLatin1Char('\n')); at >= 0;
         at = content.indexOf(QLatin1Char('\n'), at + 1))
        lineStarts.push_back(at + 1);
    const auto lineOf = [&](qsizetype at) {
        return int(std::upper_bound(lineStarts.begin(), lineStarts.end(), at) - lineStarts.begin())
            - 1;
    };
    const auto lineText = [&](int line) {
        const qsizetype start = lineStarts[std::size_t(line)];
        const qsizetype end = std::size_t(line) + 1 < lineStarts.size()
            ? lineStarts[std::size_t(line) + 1] - 1
            : content.size();
        return content.mid(start, end - start);
    };

    struct Match {
        int line;
        qsizetype start; // in the line
        qsizetype end;
    };
    std::vector<Match> matches;
    std::vector<bool> lineMatched(lineStarts.size(), false);
    for (const Term& term : terms)
        for (qsizetype at = foldedContent.indexOf(term.folded); at >= 0;
             at = foldedContent.indexOf(term.folded, at + term.folded.size())) {
            const int line = lineOf(at);
            const qsizetype start = at - lineStarts[std::size_t(line)];
            matches.push_back({ line, start, start + term.folded.size() });
            lineMatched[std::size_t(line)] = true;
        }
    hit.line = lineText(matches.empty() ? 0 : matches.front().line);
    if (matches.empty())
        return;

    // The words of a line follow each other in it, whatever joins them.
    struct PlacedWord {
        int line;
        qsizetype start;
        qsizetype end;
        QRect box;
    };
    std::vector<PlacedWord> placed;
    std::vector<qsizetype> lineAt(lineStarts.size(), 0);
    TextWords::forEach(wordBytes.constData(), wordBytes.size(),
        [&](int line, const QRect& box, const char* text, qsizetype size) {
            if (line < 0 || std::size_t(line) >= lineStarts.size()
                || !lineMatched[std::size_t(line)] || size == 0)
                return;
            const QString word = folded(QString::fromUtf8(text, size));
            qsizetype& at = lineAt[std::size_t(line)];
            const qsizetype start
                = QStringView(foldedContent).mid(lineStarts[std::size_t(line)]).indexOf(word, at);
            if (start < 0)
                return;
            at = start + word.size();
            placed.push_back({ line, start, at, box });
        });
    for (const Match& match : matches) {
        QRect box;
        for (const PlacedWord& word : placed)
            if (word.line == match.line && word.start < match.end && word.end > match.start)
                box = box.united(word.box);
        if (!box.isNull() && !hit.boxes.contains(box))
            hit.boxes.append(box);
    }
}

// A statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* database, const char* sql)
        : m_result(sqlite3_prepare_v2(database, sql, -1, &m_statement, nullptr))
    {
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    int prepared() const { return m_result; }
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_result = SQLITE_OK;
};

// A connection that is closed when it goes.
class ReadOnlyDatabase {
public:
    explicit ReadOnlyDatabase(const QString& path)
    {
        m_result = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_database,
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
        if (m_result == SQLITE_OK) {
            sqlite3_busy_timeout(m_database, kBusyTimeoutMs);
            sqlite3_extended_result_codes(m_database, 1);
        }
    }
    ~ReadOnlyDatabase() { sqlite3_close(m_database); }
    ReadOnlyDatabase(const ReadOnlyDatabase&) = delete;
    ReadOnlyDatabase& operator=(const ReadOnlyDatabase&) = delete;
    int opened() const { return m_result; }
    sqlite3* get() const { return m_database; }

private:
    sqlite3* m_database = nullptr;
    int m_result = SQLITE_OK;
};

} // namespace

struct SqliteTextSearch::Plan {
    std::vector<Term> terms;
    std::vector<Term> shortTerms; // found by a scan of the text
    QByteArray match; // the longer terms, for texts_fts MATCH; empty when there are none
};

SqliteTextSearch::SqliteTextSearch(FileSystem& files, RunCatalogue& runs)
    : m_files(files)
    , m_runs(runs)
{
}

QStringList SqliteTextSearch::terms(const QString& query)
{
    QStringList terms;
    QString word;
    bool inPhrase = false;
    const auto finish = [&]() {
        const QString term = inPhrase ? phraseText(word) : word;
        if (!term.isEmpty() && !terms.contains(term))
            terms.append(term);
        word.clear();
    };
    for (const QChar c : query) {
        if (c == QLatin1Char('"')) {
            finish();
            inPhrase = !inPhrase;
        } else if (c.isSpace() && !inPhrase) {
            finish();
        } else {
            word += c;
        }
    }
    finish();
    return terms;
}

TextSearchResult SqliteTextSearch::search(
    const QString& query, bool allRuns, const QString& runName)
{
    TextSearchResult result;
    Plan plan;
    for (const QString& text : terms(query)) {
        plan.terms.push_back(makeTerm(text));
        if (plan.terms.back().characters < kIndexedCharacters)
            plan.shortTerms.push_back(plan.terms.back());
    }
    if (plan.terms.empty())
        return result;
    plan.match = matchExpression(plan.terms);

    std::vector<QString> names;
    if (allRuns || runName.isEmpty())
        names.emplace_back();
    if (allRuns) {
        for (const KeptRun& run : m_runs.keptRuns())
            names.push_back(run.name);
    } else if (!runName.isEmpty() && FrameStore::isKeptRunName(runName)) {
        names.push_back(runName);
    }
    for (const QString& name : names)
        if (!searchRun(name, FrameStore::runDirectory(name), plan, result.hits))
            result.rebuilding = true;
    return result;
}

bool SqliteTextSearch::searchRun(
    const QString& name, const QString& runDirectory, const Plan& plan, QList<TextHit>& hits)
{
    const QString path = m_files.localPath(FrameStore::indexPathOf(runDirectory));
    if (path.isEmpty())
        return false;
    const ReadOnlyDatabase database(path);
    if (database.opened() != SQLITE_OK)
        return false;
    const auto failed = [&](int result, const char* what) {
        qCDebug(lcPlatform) << "the text index" << path << "cannot be searched (" << what << ":"
                            << sqlite3_errstr(result) << ")";
        return false;
    };

    // An index of an older version, or one that the reader has not got to yet, has no text.
    Statement schema(database.get(), "SELECT 1 FROM sqlite_schema WHERE name = 'texts_fts'");
    if (schema.prepared() != SQLITE_OK)
        return failed(schema.prepared(), "schema");
    const int hasText = sqlite3_step(schema.get());
    if (hasText == SQLITE_DONE)
        return false;
    if (hasText != SQLITE_ROW)
        return failed(hasText, "schema");

    Statement last(database.get(), "SELECT MAX(number) FROM frames");
    if (last.prepared() != SQLITE_OK)
        return failed(last.prepared(), "last frame");
    const int lastResult = sqlite3_step(last.get());
    if (lastResult != SQLITE_ROW)
        return failed(lastResult, "last frame");
    const qint32 lastFrame = sqlite3_column_int(last.get(), 0);

    // An open stretch ends where the next begins, or at the run's last frame.
    static const char* const kColumns
        = "SELECT t.first_frame, COALESCE(t.last_frame, (SELECT MIN(n.first_frame) - 1 FROM texts "
          "n WHERE n.first_frame > t.first_frame)), t.captured_ms, t.content, t.words FROM texts "
          "t ";
    const QByteArray sql = QByteArray(kColumns)
        + (plan.match.isEmpty()
                ? QByteArray("ORDER BY t.first_frame DESC")
                : QByteArray("WHERE t.id IN (SELECT rowid FROM texts_fts WHERE texts_fts MATCH ?1) "
                             "ORDER BY t.first_frame DESC"));
    Statement select(database.get(), sql.constData());
    if (select.prepared() != SQLITE_OK)
        return failed(select.prepared(), "query");
    if (!plan.match.isEmpty())
        sqlite3_bind_text(
            select.get(), 1, plan.match.constData(), int(plan.match.size()), SQLITE_STATIC);

    QList<TextHit> found;
    QByteArray asciiFolded;
    QString foldedText;
    int result = SQLITE_OK;
    while ((result = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 3));
        const int size = sqlite3_column_bytes(row, 3);
        if (!plan.shortTerms.empty()
            && !containsAll(text, size, plan.shortTerms, asciiFolded, foldedText))
            continue;
        TextHit hit;
        hit.run = name;
        hit.runDirectory = runDirectory;
        hit.firstFrame = sqlite3_column_int(row, 0);
        hit.lastFrame = sqlite3_column_type(row, 1) == SQLITE_NULL
            ? std::max(lastFrame, hit.firstFrame)
            : sqlite3_column_int(row, 1);
        hit.capturedMs = sqlite3_column_int64(row, 2);
        const QByteArray words(
            static_cast<const char*>(sqlite3_column_blob(row, 4)), sqlite3_column_bytes(row, 4));
        describeHit(QString::fromUtf8(text, size), words, plan.terms, hit);
        found.append(std::move(hit));
    }
    if (result != SQLITE_DONE)
        return failed(result, "query");
    hits += found;
    return true;
}
