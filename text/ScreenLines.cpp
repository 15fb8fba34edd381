#include "text/ScreenLines.h"

#include "index/WordSpacing.h"

#include <QHash>

#include <algorithm>

namespace {

// Pixels around a change that are read with it: antialiasing and a caret reach a little beyond
// the box a change was found in.
constexpr int kMarginPx = 4;
// Words on one row further apart than this many line heights belong to different lines (columns,
// panes side by side), so that a change in one does not make the other be read again.
constexpr int kColumnGapHeights = 5;

// Whether two vertical extents overlap by at least half the smaller one.
bool sameRow(int top1, int bottom1, int top2, int bottom2)
{
    const int overlap = std::min(bottom1, bottom2) - std::max(top1, top2) + 1;
    const int smaller = std::min(bottom1 - top1 + 1, bottom2 - top2 + 1);
    return overlap * 2 >= smaller;
}

char32_t firstCharacter(const QString& text)
{
    if (text.isEmpty())
        return 0;
    if (text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

char32_t lastCharacter(const QString& text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return 0;
    if (n > 1 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(n - 2), text.at(n - 1));
    return text.at(n - 1).unicode();
}

} // namespace

QRect ScreenLines::regionToRead(const QRect& changed, const QRect& bounds) const
{
    if (changed.isEmpty())
        return {};
    QHash<int, QRect> lines;
    for (const TextWord& word : m_words)
        lines[word.line] |= word.box;
    QRect region = changed.adjusted(-kMarginPx, -kMarginPx, kMarginPx, kMarginPx);
    for (bool grew = true; grew;) {
        grew = false;
        for (auto line = lines.begin(); line != lines.end();) {
            if (line->intersects(region)) {
                region |= *line;
                line = lines.erase(line);
                grew = true;
            } else {
                ++line;
            }
        }
    }
    return region & bounds;
}

void ScreenLines::replace(const QRect& region, const QList<TextWord>& words)
{
    m_words.removeIf([&](const TextWord& word) { return region.contains(word.box.center()); });
    m_words += words;
    numberLines();
}

void ScreenLines::clear() { m_words.clear(); }

const QList<TextWord>& ScreenLines::words() const { return m_words; }

QString ScreenLines::content() const
{
    QString text;
    for (qsizetype i = 0; i < m_words.size(); ++i) {
        const TextWord& word = m_words.at(i);
        if (i > 0) {
            const TextWord& before = m_words.at(i - 1);
            if (before.line != word.line)
                text += u'\n';
            else if (WordSpacing::spaceBetween(
                         lastCharacter(before.text), firstCharacter(word.text)))
                text += u' ';
        }
        text += word.text;
    }
    return text;
}

// Rows first: words taken top to bottom join the first row whose vertical extent they share
// mostly. Then each row, left to right, is cut into lines where words stand far apart.
void ScreenLines::numberLines()
{
    QList<TextWord> words = m_words;
    std::stable_sort(words.begin(), words.end(), [](const TextWord& a, const TextWord& b) {
        const int ay = a.box.top() + a.box.bottom();
        const int by = b.box.top() + b.box.bottom();
        return ay != by ? ay < by : a.box.left() < b.box.left();
    });
    struct Row {
        int top;
        int bottom;
        QList<TextWord> words;
    };
    QList<Row> rows;
    for (const TextWord& word : words) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            return sameRow(r.top, r.bottom, word.box.top(), word.box.bottom());
        });
        if (row == rows.end()) {
            rows.append({ word.box.top(), word.box.bottom(), { word } });
        } else {
            row->top = std::min(row->top, word.box.top());
            row->bottom = std::max(row->bottom, word.box.bottom());
            row->words.append(word);
        }
    }
    std::stable_sort(rows.begin(), rows.end(),
        [](const Row& a, const Row& b) { return a.top + a.bottom < b.top + b.bottom; });
    m_words.clear();
    int line = -1;
    for (Row& row : rows) {
        std::stable_sort(row.words.begin(), row.words.end(),
            [](const TextWord& a, const TextWord& b) { return a.box.left() < b.box.left(); });
        const int maxGap = kColumnGapHeights * (row.bottom - row.top + 1);
        int right = 0;
        for (qsizetype i = 0; i < row.words.size(); ++i) {
            TextWord word = row.words.at(i);
            if (i == 0 || word.box.left() - right > maxGap)
                ++line;
            right = i == 0 ? word.box.right() : std::max(right, word.box.right());
            word.line = line;
            m_words.append(word);
        }
    }
}
