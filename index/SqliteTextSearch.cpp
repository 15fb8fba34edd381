#include "index/SqliteTextSearch.h"

#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "index/SqliteStatement.h"
#include "index/TextFolding.h"
#include "index/TextGrams.h"
#include "index/TextWords.h"
#include "index/WordSpacing.h"
#include "platform/PlatformLog.h"
#include "platform/files/FileSystem.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

using TextFolding::folded;

// The trigram index finds terms of this many characters or more.
constexpr int kIndexedCharacters = 3;
// The text index is read between the recorder's writes; a search waits no longer for a lock.
constexpr int kBusyTimeoutMs = 100;
// A term that line breaks may fall inside is looked for in the trigram index by what it shows
// around at most this many of the places where they may, spread over it: each is true of every
// stretch that shows the term and costs the lists of its trigrams, and a few let few others
// through.
constexpr int kMostPlaces = 4;
// The matching line of adjacent stretches is one result where it is the same text this many lines
// up or down at most (a line that appears above it moves it by one).
constexpr int kLinesApart = 1;

// How a term is looked for in the UTF-8 text of a stretch.
enum class Scan {
    Bytes, // no letter of it has a case: the bytes themselves
    AsciiFolded, // its letters with a case are ASCII: the text with ASCII folded
    Folded, // the text as a folded QString
};

// A term, and the strings that the trigram index finds the stretches that may hold it by.
struct Term {
    QString text; // as written
    QString folded;
    QByteArray foldedUtf8;
    Scan scan = Scan::Bytes;
    int characters = 0;
    // Whether line breaks of the screen may fall inside it: at a space, or beside a Chinese
    // character (the lines of a screen are joined as its words are, so a break stands for a space
    // or for nothing). It is then also looked for in the text with its lines joined.
    bool breaks = false;
    // An FTS5 query that every stretch holding the term matches, however many breaks fall inside
    // it; empty for a term of fewer than three characters without a break.
    QString indexed;
};

QString fromUcs4(const QList<uint>& characters, qsizetype from, qsizetype to)
{
    QString text;
    for (qsizetype i = from; i < to; ++i) {
        const char32_t one[] = { char32_t(characters[i]) };
        text += QString::fromUcs4(one, 1);
    }
    return text;
}

// An FTS5 string: quoted, inner quotes doubled.
QString ftsString(const QString& text)
{
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\""))
        + QLatin1Char('"');
}

// The FTS5 query for a term with places where a line break may fall (at its spaces, and between
// characters where inside[i] says so, i the second's): for a few places spread over it, the
// pieces either side of the place with it, in the two forms the break gives (a space or a line
// break; nothing or a line break), either of them. Where that is less than three characters
// (Chinese characters: each piece one), three characters around the place, in every form of the
// breaks inside them. Each is in every stretch that shows the term, broken anywhere.
QString brokenQuery(const QList<uint>& characters, const std::vector<bool>& inside)
{
    const qsizetype n = characters.size();
    const auto isSpace = [&](qsizetype i) { return characters[i] == U' '; };
    // Where the pieces between places start and end: a piece ends before a space or a place
    // between characters.
    std::vector<std::pair<qsizetype, qsizetype>> pieces;
    qsizetype start = 0;
    for (qsizetype i = 1; i <= n; ++i) {
        if (i < n && !isSpace(i) && !inside[std::size_t(i)])
            continue;
        pieces.emplace_back(start, i);
        start = i < n && isSpace(i) ? i + 1 : i;
    }
    // Around each place: from the start of the piece before to the end of the one after.
    std::vector<std::pair<qsizetype, qsizetype>> windows;
    for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
        qsizetype from = pieces[k].first;
        qsizetype to = pieces[k + 1].second;
        if (to - from < kIndexedCharacters) {
            to = std::min(n, from + kIndexedCharacters);
            from = std::max<qsizetype>(0, to - kIndexedCharacters);
        }
        if (windows.empty() || windows.back() != std::pair(from, to))
            windows.emplace_back(from, to);
    }
    // Each of them holds wherever the breaks fall: a few spread over a long term are enough.
    std::vector<std::pair<qsizetype, qsizetype>> chosen = windows;
    if (windows.size() > std::size_t(kMostPlaces)) {
        chosen.clear();
        for (std::size_t k = 0; k < std::size_t(kMostPlaces); ++k)
            chosen.push_back(windows[k * windows.size() / std::size_t(kMostPlaces)]);
    }
    QStringList all;
    for (const auto& [from, to] : chosen) {
        QStringList forms { QString() };
        for (qsizetype i = from; i < to; ++i) {
            const QString c = fromUcs4(characters, i, i + 1);
            QStringList next;
            for (const QString& form : std::as_const(forms)) {
                if (isSpace(i)) {
                    next.append(form + c);
                    next.append(form + QLatin1Char('\n'));
                } else if (i > from && inside[std::size_t(i)]) {
                    next.append(form + c);
                    next.append(form + QLatin1Char('\n') + c);
                } else {
                    next.append(form + c);
                }
            }
            forms = next;
        }
        QStringList strings;
        for (const QString& form : std::as_const(forms))
            strings.append(ftsString(form));
        all.append(QLatin1Char('(') + strings.join(QStringLiteral(" OR ")) + QLatin1Char(')'));
    }
    return all.join(QStringLiteral(" AND "));
}

Term makeTerm(const QString& text)
{
    const QList<uint> characters = text.toUcs4();
    Term term { text, folded(text), {}, Scan::Bytes, int(characters.size()), false, {} };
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
    // Lines are joined as the words of a line are (WordSpacing): a break falls where the term has
    // a space, or beside a Chinese character.
    const qsizetype n = characters.size();
    std::vector<bool> inside(std::size_t(n), false);
    for (qsizetype i = 1; i < n; ++i) {
        const char32_t before = characters[i - 1];
        const char32_t after = characters[i];
        inside[std::size_t(i)] = before != U' ' && after != U' '
            && (WordSpacing::isCjk(before) || WordSpacing::isCjk(after));
        if (inside[std::size_t(i)] || (after == U' ' && i + 1 < n))
            term.breaks = true;
    }
    if (!term.breaks)
        term.indexed = n >= kIndexedCharacters ? ftsString(text) : QString();
    else if (n >= kIndexedCharacters)
        term.indexed = brokenQuery(characters, inside);
    else // two characters, a break between them
        term.indexed = ftsString(
            fromUcs4(characters, 0, 1) + QLatin1Char('\n') + fromUcs4(characters, 1, 2));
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

void asciiFold(const char* text, qsizetype size, QByteArray& out)
{
    out.resize(size);
    char* to = out.data();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        to[i] = (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
    }
}

qsizetype findBytes(const QByteArray& haystack, const QByteArray& needle)
{
    const void* found = memmem(haystack.constData(), std::size_t(haystack.size()),
        needle.constData(), std::size_t(needle.size()));
    return found ? static_cast<const char*>(found) - haystack.constData() : -1;
}

// The character that ends before at, and the one that begins at at: whole, not UTF-16 units.
char32_t characterBefore(const QString& text, qsizetype at)
{
    const QChar low = text[at - 1];
    if (low.isLowSurrogate() && at >= 2 && text[at - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[at - 2], low);
    return low.unicode();
}
char32_t characterAt(const QString& text, qsizetype at)
{
    const QChar high = text[at];
    if (high.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(high, text[at + 1]);
    return high.unicode();
}

// The same in UTF-8: the bytes of a character are its first and those that follow it (10xxxxxx).
char32_t decoded(const char* bytes, qsizetype size)
{
    if (size == 1)
        return char32_t(static_cast<unsigned char>(bytes[0]));
    const QList<uint> characters = QString::fromUtf8(bytes, size).toUcs4();
    return characters.isEmpty() ? 0 : characters.front();
}
bool followingByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
char32_t characterBefore(const QByteArray& text, qsizetype at)
{
    qsizetype start = at - 1;
    while (start > 0 && followingByte(text[start]))
        --start;
    return decoded(text.constData() + start, at - start);
}
char32_t characterAt(const QByteArray& text, qsizetype at)
{
    qsizetype end = at + 1;
    while (end < text.size() && followingByte(text[end]))
        ++end;
    return decoded(text.constData() + at, end - at);
}

// A text (QString or UTF-8) with its lines joined as the words of a line are (WordSpacing): a
// line break between two lines becomes a space, or nothing where a Chinese character meets it, so
// that a term is found there however many breaks fall inside it. An empty line keeps its breaks:
// nothing is found across a line between. Places found in it are given as places in the text.
template <typename Text> class JoinedLines {
public:
    explicit JoinedLines(const Text& text)
    {
        using Unit = typename Text::value_type;
        m_text.reserve(text.size());
        qsizetype from = 0;
        for (qsizetype at = 0; at < text.size(); ++at) {
            if (text.at(at) != u'\n')
                continue;
            m_text.append(text.constData() + from, at - from);
            from = at + 1;
            if (at == 0 || text.at(at - 1) == u'\n' || at + 1 >= text.size()
                || text.at(at + 1) == u'\n')
                m_text.append(Unit(u'\n'));
            else if (WordSpacing::spaceBetween(
                         characterBefore(text, at), characterAt(text, at + 1)))
                m_text.append(Unit(u' '));
            else
                m_dropped.push_back(m_text.size());
        }
        m_text.append(text.constData() + from, text.size() - from);
    }

    const Text& text() const { return m_text; }
    // Where in the text a unit of the joined text comes from.
    qsizetype original(qsizetype at) const
    {
        return at + (std::upper_bound(m_dropped.begin(), m_dropped.end(), at) - m_dropped.begin());
    }
    // Where needle first comes, as a place in the text; -1 where it does not.
    qsizetype find(const Text& needle) const
    {
        qsizetype at = -1;
        if constexpr (std::is_same_v<Text, QString>)
            at = m_text.indexOf(needle);
        else
            at = findBytes(m_text, needle);
        return at < 0 ? at : original(at);
    }

private:
    Text m_text;
    // Where the breaks that became nothing were, in the joined text.
    std::vector<qsizetype> m_dropped;
};

// Where the matching line of a stretch is: its place among the lines, and its text.
struct LineKey {
    int index = 0;
    QByteArray text;
};

// The text of one stretch, in the forms its terms are looked for in, each made once when first
// needed.
class Haystack {
public:
    Haystack(const char* text, qsizetype size)
        : m_text(QByteArray::fromRawData(text, size))
    {
    }

    // Where term first comes in the text, as a byte of it (a unit of the folded QString for
    // Scan::Folded), or across line breaks; -1 where it does not.
    qsizetype find(const Term& term)
    {
        // Only a text of several lines has a line break to look across.
        const bool across = term.breaks && m_text.contains('\n');
        switch (term.scan) {
        case Scan::Bytes: {
            const qsizetype at = findBytes(m_text, term.foldedUtf8);
            return at >= 0 || !across ? at : joined(m_joined, m_text).find(term.foldedUtf8);
        }
        case Scan::AsciiFolded: {
            const qsizetype at = findBytes(ascii(), term.foldedUtf8);
            return at >= 0 || !across ? at : joined(m_joinedAscii, ascii()).find(term.foldedUtf8);
        }
        case Scan::Folded: {
            const QString& text = foldedText();
            const qsizetype at = text.indexOf(term.folded);
            return at >= 0 || !across ? at : joined(m_joinedFolded, text).find(term.folded);
        }
        }
        return -1;
    }

    // The line of a place that find() gave for term.
    LineKey line(const Term& term, qsizetype at)
    {
        if (term.scan == Scan::Folded) {
            const QString& text = foldedText();
            const qsizetype start = text.lastIndexOf(QLatin1Char('\n'), at) + 1;
            qsizetype end = text.indexOf(QLatin1Char('\n'), at);
            if (end < 0)
                end = text.size();
            return { int(QStringView(text).left(at).count(QLatin1Char('\n'))),
                QStringView(text).mid(start, end - start).toUtf8() };
        }
        const qsizetype start = at > 0 ? m_text.lastIndexOf('\n', at - 1) + 1 : 0;
        qsizetype end = m_text.indexOf('\n', at);
        if (end < 0)
            end = m_text.size();
        // A copy: the text is SQLite's, gone with the next row.
        return { int(std::count(m_text.constData(), m_text.constData() + at, '\n')),
            QByteArray(m_text.constData() + start, end - start) };
    }

private:
    template <typename Text>
    static const JoinedLines<Text>& joined(std::optional<JoinedLines<Text>>& made, const Text& text)
    {
        if (!made)
            made.emplace(text);
        return *made;
    }
    const QByteArray& ascii()
    {
        if (m_ascii.isNull())
            asciiFold(m_text.constData(), m_text.size(), m_ascii);
        return m_ascii;
    }
    const QString& foldedText()
    {
        if (!m_folded)
            m_folded = folded(QString::fromUtf8(m_text));
        return *m_folded;
    }

    QByteArray m_text;
    QByteArray m_ascii;
    std::optional<QString> m_folded;
    std::optional<JoinedLines<QByteArray>> m_joined;
    std::optional<JoinedLines<QByteArray>> m_joinedAscii;
    std::optional<JoinedLines<QString>> m_joinedFolded;
};

// The line with the first term's first match, and the boxes of the words that make up each match,
// a match across line breaks in each of its lines. Only the words of lines with a match are
// decoded: a screen has hundreds of words.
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
    const auto lineEnd = [&](int line) {
        return std::size_t(line) + 1 < lineStarts.size() ? lineStarts[std::size_t(line) + 1] - 1
                                                         : content.size();
    };
    const auto lineText = [&](int line) {
        const qsizetype start = lineStarts[std::size_t(line)];
        return content.mid(start, lineEnd(line) - start);
    };

    struct Match {
        int line;
        qsizetype start; // in the line
        qsizetype end;
    };
    std::vector<Match> matches;
    std::vector<bool> lineMatched(lineStarts.size(), false);
    // From start to end in the content, line by line.
    const auto addMatch = [&](qsizetype start, qsizetype end) {
        for (int line = lineOf(start); line <= lineOf(end - 1); ++line) {
            const qsizetype lineStart = lineStarts[std::size_t(line)];
            matches.push_back({ line, std::max(start, lineStart) - lineStart,
                std::min(end, lineEnd(line)) - lineStart });
            lineMatched[std::size_t(line)] = true;
        }
    };
    std::optional<JoinedLines<QString>> joined;
    for (const Term& term : terms) {
        const qsizetype size = term.folded.size();
        for (qsizetype at = foldedContent.indexOf(term.folded); at >= 0;
             at = foldedContent.indexOf(term.folded, at + size))
            addMatch(at, at + size);
        if (!term.breaks || size == 0)
            continue;
        // Then across line breaks (a match within a line again, which adds no box).
        if (!joined)
            joined.emplace(foldedContent);
        for (qsizetype at = joined->text().indexOf(term.folded); at >= 0;
             at = joined->text().indexOf(term.folded, at + size))
            addMatch(joined->original(at), joined->original(at + size - 1) + 1);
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

// The SQL condition on a stretch (texts t) that its text may hold every term: through the trigram
// index for a term of three characters or more, and for the term with line breaks in it (the
// trigrams of its pieces around them span the lines); through texts_short for a shorter one (with
// the stretches not in it yet). Stretches it lets through are then looked at (Haystack). Values are
// bound from ?2 on.
class Condition {
public:
    Condition(const std::vector<Term>& terms, bool hasShortIndex)
    {
        QByteArrayList all;
        for (const Term& term : terms) {
            QByteArrayList either;
            if (term.characters < kIndexedCharacters) {
                if (!hasShortIndex)
                    continue; // any stretch may hold it
                either.append("(t.id IN (SELECT rowid FROM texts_short WHERE texts_short MATCH "
                    + parameter('"' + TextGrams::token(term.folded) + '"')
                    + ") OR t.id IN (SELECT id FROM texts_unindexed))");
            }
            if (!term.indexed.isEmpty())
                either.append("t.id IN (SELECT rowid FROM texts_fts WHERE texts_fts MATCH "
                    + parameter(term.indexed.toUtf8()) + ")");
            all.append("(" + either.join(" OR ") + ")");
        }
        m_sql = all.join(" AND ");
    }
    // Empty where every stretch has to be looked at.
    const QByteArray& sql() const { return m_sql; }
    void bind(sqlite3_stmt* statement) const
    {
        for (qsizetype i = 0; i < m_values.size(); ++i)
            sqlite3_bind_text(statement, int(i) + 2, m_values[i].constData(),
                int(m_values[i].size()), SQLITE_STATIC);
    }

private:
    QByteArray parameter(const QByteArray& value)
    {
        m_values.append(value);
        return "?" + QByteArray::number(m_values.size() + 1);
    }

    QByteArray m_sql;
    QByteArrayList m_values;
};

} // namespace

struct SqliteTextSearch::Plan {
    std::vector<Term> terms;
    QString app; // empty for any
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
        const bool asksForApp = !inPhrase && word.startsWith(kAppPrefix, Qt::CaseInsensitive);
        if (!term.isEmpty() && !asksForApp && !terms.contains(term))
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

QString SqliteTextSearch::appOf(const QString& query)
{
    QString app;
    bool inPhrase = false;
    QString word;
    // Words as terms() cuts them: app:NAME inside quotes is text to find.
    for (const QChar c : query + QLatin1Char(' ')) {
        if (c == QLatin1Char('"') || (c.isSpace() && !inPhrase)) {
            if (!inPhrase && word.startsWith(kAppPrefix, Qt::CaseInsensitive)
                && word.size() > kAppPrefix.size())
                app = word.mid(kAppPrefix.size());
            word.clear();
            if (c == QLatin1Char('"'))
                inPhrase = !inPhrase;
        } else {
            word += c;
        }
    }
    return app;
}

std::optional<SqliteTextSearch::Plan> SqliteTextSearch::plan(const QString& query)
{
    Plan plan;
    plan.app = appOf(query);
    for (const QString& text : terms(query))
        plan.terms.push_back(makeTerm(text));
    if (plan.terms.empty())
        return std::nullopt;
    return plan;
}

std::vector<QString> SqliteTextSearch::runNames(bool allRuns, const QString& runName)
{
    std::vector<QString> names;
    if (allRuns || runName.isEmpty())
        names.emplace_back();
    if (allRuns) {
        for (const KeptRun& run : m_runs.keptRuns())
            names.push_back(run.name);
    } else if (!runName.isEmpty() && FrameStore::isKeptRunName(runName)) {
        names.push_back(runName);
    }
    return names;
}

TextSearchResult SqliteTextSearch::search(
    const QString& query, bool allRuns, const QString& runName)
{
    TextSearchResult result;
    const std::optional<Plan> planned = plan(query);
    if (!planned)
        return result;
    for (const QString& name : runNames(allRuns, runName))
        if (!searchRun(
                name, *planned, std::numeric_limits<qint32>::max(), true, [&](TextHit&& hit) {
                    result.hits.append(std::move(hit));
                    return true;
                }))
            result.rebuilding = true;
    return result;
}

TextSearchResult SqliteTextSearch::searchPage(const QString& query, const TextHit* after, int limit)
{
    TextSearchResult result;
    const std::optional<Plan> planned = plan(query);
    if (!planned || limit <= 0)
        return result;
    const std::vector<QString> names = runNames(true, {});
    std::size_t first = 0;
    if (after) {
        const auto at = std::find_if(names.begin(), names.end(), [&](const QString& name) {
            return FrameStore::runDirectory(name) == after->runDirectory;
        });
        if (at == names.end())
            return result;
        first = std::size_t(at - names.begin());
    }
    for (std::size_t i = first; i < names.size() && !result.more; ++i) {
        const qint32 before
            = after && i == first ? after->firstFrame : std::numeric_limits<qint32>::max();
        if (!searchRun(names[i], *planned, before, true, [&](TextHit&& hit) {
                if (result.hits.size() == limit) {
                    result.more = true;
                    return false;
                }
                result.hits.append(std::move(hit));
                return true;
            }))
            result.rebuilding = true;
    }
    return result;
}

qsizetype SqliteTextSearch::count(const QString& query)
{
    qsizetype results = 0;
    placesInRun(query, {}, &results);
    return results;
}

QList<TextHit> SqliteTextSearch::placesInRun(
    const QString& query, const QString& runDirectory, qsizetype* countAll)
{
    QList<TextHit> places;
    if (countAll)
        *countAll = 0;
    const std::optional<Plan> planned = plan(query);
    if (!planned)
        return places;
    for (const QString& name : runNames(true, {})) {
        const bool thatRun = FrameStore::runDirectory(name) == runDirectory;
        if (!thatRun && !countAll)
            continue;
        searchRun(name, *planned, std::numeric_limits<qint32>::max(), false, [&](TextHit&& hit) {
            if (countAll)
                ++*countAll;
            if (thatRun)
                places.append(std::move(hit));
            return true;
        });
    }
    return places;
}

bool SqliteTextSearch::searchRun(const QString& name, const Plan& plan, qint32 beforeFrame,
    bool describe, const std::function<bool(TextHit&&)>& found)
{
    const QString runDirectory = FrameStore::runDirectory(name);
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

    // An index of an older version, or one that the reader has not got to yet, has no text; one
    // of a version before texts_short finds short terms by reading every stretch.
    SqliteStatement schema(database.get(),
        "SELECT SUM(name = 'texts_fts'), SUM(name = 'texts_short') FROM sqlite_schema "
        "WHERE name IN ('texts_fts', 'texts_short')");
    if (schema.prepared() != SQLITE_OK)
        return failed(schema.prepared(), "schema");
    if (const int result = sqlite3_step(schema.get()); result != SQLITE_ROW)
        return failed(result, "schema");
    if (sqlite3_column_int(schema.get(), 0) == 0)
        return false;
    const Condition condition(plan.terms, sqlite3_column_int(schema.get(), 1) > 0);
    // An index made before stretches had their window knows none.
    SqliteStatement windowColumns(database.get(),
        "SELECT COUNT(*) FROM pragma_table_info('texts') WHERE name IN ('app', 'window_title')");
    if (windowColumns.prepared() != SQLITE_OK)
        return failed(windowColumns.prepared(), "schema");
    if (const int result = sqlite3_step(windowColumns.get()); result != SQLITE_ROW)
        return failed(result, "schema");
    const bool windowsKnown = sqlite3_column_int(windowColumns.get(), 0) == 2;
    if (!plan.app.isEmpty() && !windowsKnown)
        return true;

    SqliteStatement last(database.get(), "SELECT MAX(number) FROM frames");
    if (last.prepared() != SQLITE_OK)
        return failed(last.prepared(), "last frame");
    const int lastResult = sqlite3_step(last.get());
    if (lastResult != SQLITE_ROW)
        return failed(lastResult, "last frame");
    const qint32 lastFrame = sqlite3_column_int(last.get(), 0);

    // Newest first along the index of first frames, so that a page needs only the stretches it
    // shows; an open stretch ends where the next begins, or at the run's last frame.
    QByteArray sql
        = "SELECT t.id, t.first_frame, COALESCE(t.last_frame, (SELECT MIN(n.first_frame) - 1 FROM "
          "texts n WHERE n.first_frame > t.first_frame)), t.captured_ms, t.content, ";
    sql += windowsKnown ? "t.app, t.window_title " : "NULL, NULL ";
    sql += "FROM texts t INDEXED BY texts_first_frame WHERE t.first_frame < ?1 ";
    if (!condition.sql().isEmpty())
        sql += "AND " + condition.sql() + ' ';
    // LIKE ignores the case of ASCII letters; the program's name is matched as plain text.
    if (!plan.app.isEmpty())
        sql += "AND t.app LIKE :app ESCAPE '\\' ";
    sql += "ORDER BY t.first_frame DESC";
    SqliteStatement select(database.get(), sql.constData());
    if (select.prepared() != SQLITE_OK)
        return failed(select.prepared(), "query");
    sqlite3_bind_int(select.get(), 1, beforeFrame);
    condition.bind(select.get());
    QByteArray appPattern;
    if (!plan.app.isEmpty()) {
        appPattern = plan.app.toUtf8();
        appPattern.replace('\\', "\\\\").replace('%', "\\%").replace('_', "\\_");
        appPattern = '%' + appPattern + '%';
        sqlite3_bind_text(select.get(), sqlite3_bind_parameter_index(select.get(), ":app"),
            appPattern.constData(), int(appPattern.size()), SQLITE_STATIC);
    }
    SqliteStatement words(database.get(), "SELECT words FROM texts WHERE id = ?1");
    if (words.prepared() != SQLITE_OK)
        return failed(words.prepared(), "words");

    // The result being gathered: stretches found join it while they are adjacent to it and
    // show its line.
    std::optional<TextHit> pending;
    LineKey pendingLine;
    int result = SQLITE_OK;
    while ((result = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* row = select.get();
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(row, 4));
        const int size = sqlite3_column_bytes(row, 4);
        Haystack haystack(text, size);
        qsizetype firstAt = -1;
        bool all = true;
        for (const Term& term : plan.terms) {
            const qsizetype at = haystack.find(term);
            if (at < 0) {
                all = false;
                break;
            }
            if (&term == &plan.terms.front())
                firstAt = at;
        }
        if (!all)
            continue;
        const qint32 firstFrame = sqlite3_column_int(row, 1);
        const qint32 lastOfStretch = sqlite3_column_type(row, 2) == SQLITE_NULL
            ? std::max(lastFrame, firstFrame)
            : sqlite3_column_int(row, 2);
        const qint64 capturedMs = sqlite3_column_int64(row, 3);
        LineKey line = haystack.line(plan.terms.front(), firstAt);
        const auto columnText = [row](int column) {
            return QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(row, column)),
                sqlite3_column_bytes(row, column));
        };
        if (pending && lastOfStretch + 1 == pending->firstFrame && line.text == pendingLine.text
            && std::abs(line.index - pendingLine.index) <= kLinesApart) {
            pending->firstFrame = firstFrame;
            pending->capturedMs = capturedMs;
            pending->app = columnText(5);
            pending->windowTitle = columnText(6);
            pendingLine = std::move(line);
            continue;
        }
        if (pending && !found(std::move(*pending)))
            return true;
        pending = TextHit { name, runDirectory, firstFrame, lastOfStretch, capturedMs, {}, {},
            columnText(5), columnText(6) };
        pendingLine = std::move(line);
        if (describe) {
            sqlite3_bind_int64(words.get(), 1, sqlite3_column_int64(row, 0));
            QByteArray wordBytes;
            if (sqlite3_step(words.get()) == SQLITE_ROW)
                wordBytes
                    = QByteArray(static_cast<const char*>(sqlite3_column_blob(words.get(), 0)),
                        sqlite3_column_bytes(words.get(), 0));
            sqlite3_reset(words.get());
            describeHit(QString::fromUtf8(text, size), wordBytes, plan.terms, *pending);
        }
    }
    if (result != SQLITE_DONE)
        return failed(result, "query");
    if (pending)
        found(std::move(*pending));
    return true;
}

TextWindow SqliteTextSearch::windowAt(const QString& runDirectory, qint32 frame)
{
    const QString path = m_files.localPath(FrameStore::indexPathOf(runDirectory));
    if (path.isEmpty())
        return {};
    const ReadOnlyDatabase database(path);
    if (database.opened() != SQLITE_OK)
        return {};
    // An index made before stretches had their window (or without text) has none to tell.
    SqliteStatement select(database.get(),
        "SELECT app, window_title, last_frame FROM texts WHERE first_frame <= ?1 "
        "ORDER BY first_frame DESC LIMIT 1");
    if (select.prepared() != SQLITE_OK)
        return {};
    sqlite3_bind_int(select.get(), 1, frame);
    if (sqlite3_step(select.get()) != SQLITE_ROW
        || (!select.isNull(2) && sqlite3_column_int(select.get(), 2) < frame))
        return {};
    return { QString::fromUtf8(select.bytes(0)), QString::fromUtf8(select.bytes(1)) };
}
