#include "text/LineRecognizer.h"

#include "index/WordSpacing.h"
#include "text/LineInk.h"
#include "text/OcrNetwork.h"
#include "text/TextLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The network's input height, and how many columns one of its time steps covers.
constexpr int kHeight = 48;
constexpr int kStepColumns = 8;
// ppocr_keys_v1.txt: the characters of classes 1 to 6623; class 0 is the blank, the last a space.
constexpr int kCharacterLines = 6623;
// A line the network is less sure of than this, on average over its characters, is not text.
constexpr float kMinConfidence = 0.5f;
// A line that reads as one character alone is kept when the network is at least this sure of it:
// icons read so at 0.40-0.72 (a check box as 田 at 0.72), and 0.57 % of the Chinese characters
// of words read on screens of 12-18 px text fall below it.
constexpr float kMinLoneCharacterProbability = 0.8f;
// A blank run of columns at least this part of the line's ink height is a space between words:
// the network runs English words together. 0.25 split a monospace code line inside its words.
constexpr double kSpaceOfInkHeight = 0.3;
// A line of small letters (its ink this many pixels high or less: 12-13 px text, 14 px with
// Chinese) is read stretched in width by this: at the network's height its letters took one or
// two of its steps, too few for two of one letter to be told apart ("palete", "adress"). Over
// the recall screens, English words never drawn went from 18 to 9 of 2,045 (stretching lines of
// 14 px or less: 12); 1.5 split words. Its words are split and boxed at the line's own width.
// Lines of ink just that high need less: 1.15 read them as well as 1.3 (8 of 2,045 never drawn
// either way; more English found as words), and every column stretched is a column read.
constexpr int kSmallInkHeight = 15;
constexpr double kSmallStretch = 1.3;
constexpr double kBorderStretch = 1.15;
// Read stretched, the network puts fewer spaces of its own between words: the blanks decide
// more of them ("recent files" ran together at 0.3; 0.28 split more words on the recall screens).
constexpr double kStretchedSpaceOfInkHeight = 0.29;
// What a run of the recognition network costs beyond its columns, in columns: a run of 96 columns
// took 17.0 ms, of 640 columns 111.9 ms (one thread, the machine busy), some 0.3 ms a run.
constexpr int kRunColumns = 8;
// The blank kept on either side of a line's ink: this part of its ink height (at least a step).
constexpr int kMarginOfInkHeight = 4;
// Lines remembered with their words: a screen scrolled or shown again costs nothing to read.
// About 300 bytes each.
constexpr int kRememberedLines = 4096;

bool hasLetterOrNumber(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// One character that is neither a letter nor a digit (④, ½): an icon or a mark more often
// than anything a search looks for.
bool isLoneSymbol(const QString& text)
{
    const QList<uint> characters = text.toUcs4();
    return characters.size() == 1 && !QChar::isLetter(characters.front())
        && !QChar::isDigit(characters.front());
}

bool isCjk(const QString& text)
{
    return !text.isEmpty() && WordSpacing::isCjk(text.toUcs4().constFirst());
}

// The probabilities of one time step's classes from the network's scores for them, in place.
void softmax(cv::Mat scores)
{
    double highest = 0;
    cv::minMaxLoc(scores, nullptr, &highest);
    scores -= highest;
    cv::exp(scores, scores);
    scores *= 1.0 / cv::sum(scores)[0];
}

// The file of what the recognition networks of every width share (their layers and weights);
// rec-<width>.onnx holds one width's input and output. Read one after the other, the two are one
// serialized model, which is how the build wrote them (protobuf merges a message given twice).
constexpr const char* kSharedFile = "rec.onnx";

// The recognition network at one width, from the shared file and the width's own. Throws
// cv::Exception when a file cannot be read or the model does not load.
cv::dnn::Net readNetwork(const QString& sharedPath, const QString& widthPath)
{
    QByteArray model;
    for (const QString& path : { sharedPath, widthPath }) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            CV_Error(cv::Error::StsError, (path + u' ' + file.errorString()).toStdString());
        model += file.readAll();
        if (file.error() != QFileDevice::NoError)
            CV_Error(cv::Error::StsError, (path + u' ' + file.errorString()).toStdString());
    }
    return readOcrNetwork(model.constData(), size_t(model.size()));
}

QByteArray keyOf(const cv::Mat& line)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const int size[2] = { line.cols, line.rows };
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(size), sizeof size));
    for (int y = 0; y < line.rows; ++y)
        hash.addData(QByteArrayView(line.ptr<char>(y), line.cols));
    return hash.result();
}

} // namespace

bool LineRecognizer::load(const QString& folder, QString& error)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        error = folder + QStringLiteral(" is missing");
        return false;
    }
    QFile keys(dir.filePath(QStringLiteral("keys.txt")));
    if (!keys.open(QIODevice::ReadOnly)) {
        error = keys.fileName() + QStringLiteral(" is missing");
        return false;
    }
    QStringList lines = QString::fromUtf8(keys.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != kCharacterLines) {
        error = keys.fileName()
            + QStringLiteral(" holds %1 characters, not %2").arg(lines.size()).arg(kCharacterLines);
        return false;
    }
    m_classes = QStringList { QString() } + lines + QStringList { QStringLiteral(" ") };

    m_sharedPath = dir.filePath(QString::fromLatin1(kSharedFile));
    if (!QFileInfo::exists(m_sharedPath)) {
        error = m_sharedPath + QStringLiteral(" is missing");
        return false;
    }
    static const QRegularExpression name(QStringLiteral("^rec-([0-9]+)\\.onnx$"));
    for (const QString& file : dir.entryList({ QStringLiteral("rec-*.onnx") }, QDir::Files)) {
        const QRegularExpressionMatch match = name.match(file);
        const int width = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (width > 0 && width % kStepColumns == 0)
            m_variants.push_back({ width, dir.filePath(file), {}, false });
    }
    std::sort(m_variants.begin(), m_variants.end(),
        [](const Variant& a, const Variant& b) { return a.width < b.width; });
    if (m_variants.empty()) {
        error = folder + QStringLiteral(" holds no recognition network (rec-<width>.onnx)");
        return false;
    }
    // A file cut short may still load: the narrowest reads a blank line once, as a check.
    Variant& narrowest = m_variants.front();
    const int steps = narrowest.width / kStepColumns;
    try {
        narrowest.net = readNetwork(m_sharedPath, narrowest.path);
        narrowest.net.setInput(
            cv::Mat(std::vector<int> { 1, 3, kHeight, narrowest.width }, CV_32F, cv::Scalar(0)));
        const cv::Mat output = narrowest.net.forward();
        if (output.dims != 3 || output.size[1] != steps || output.size[2] != m_classes.size()) {
            error = narrowest.path + QStringLiteral(" gives an output of another shape");
            return false;
        }
    } catch (const cv::Exception& e) {
        error = narrowest.path + QStringLiteral(" does not load: ") + QString::fromStdString(e.err);
        return false;
    }
    m_read.setMaxCost(kRememberedLines);
    return true;
}

LineRecognizer::Variant* LineRecognizer::variantFor(int width)
{
    for (Variant& variant : m_variants) {
        if (variant.width < width || variant.failed)
            continue;
        if (variant.net.empty()) {
            // Loaded lazily: a screen of short labels never needs the widest ones.
            try {
                variant.net = readNetwork(m_sharedPath, variant.path);
            } catch (const cv::Exception& e) {
                qCWarning(lcText).noquote() << variant.path << "does not load, lines are cut "
                                            << "narrower instead:" << QString::fromStdString(e.err);
                variant.failed = true;
                continue;
            }
        }
        return &variant;
    }
    return nullptr;
}

int LineRecognizer::paddedWidth(int width) const
{
    for (const Variant& variant : m_variants) // narrowest first
        if (variant.width >= width && !variant.failed)
            return variant.width;
    return 0;
}

int LineRecognizer::widestWidth() const
{
    int widest = 0;
    for (const Variant& variant : m_variants) // narrowest first
        if (!variant.failed)
            widest = variant.width;
    return widest;
}

QList<TextWord> LineRecognizer::read(const cv::Mat& line) { return readAll({ line }).front(); }

bool LineRecognizer::readSegment(const Segment& segment, std::vector<Line>& lines)
{
    const int width = segment.last - segment.first;
    Variant* variant = variantFor(width);
    if (!variant)
        return false;
    // PP-OCR's normalisation, (x / 255 - 0.5) / 0.5, and its padding: zeros, after it.
    cv::Mat blob(std::vector<int> { 1, 3, kHeight, variant->width }, CV_32F, cv::Scalar(0));
    for (int channel = 0; channel < 3; ++channel) {
        cv::Mat plane(kHeight, variant->width, CV_32F, blob.ptr<float>(0, channel));
        lines[segment.line]
            .line48(cv::Rect(segment.first, 0, width, kHeight))
            .convertTo(plane(cv::Rect(0, 0, width, kHeight)), CV_32F, 2.0 / 255.0, -1.0);
    }
    cv::Mat output;
    try {
        variant->net.setInput(blob);
        output = variant->net.forward();
    } catch (const cv::Exception& e) {
        qCWarning(lcText).noquote() << variant->path << "fails:" << QString::fromStdString(e.err);
        variant->failed = true;
        return false;
    }
    const int steps = variant->width / kStepColumns;
    if (output.dims != 3 || output.size[1] != steps || output.size[2] != m_classes.size()) {
        qCWarning(lcText).noquote() << variant->path << "gives an output of another shape";
        variant->failed = true;
        return false;
    }
    // The network gives scores: their softmax is taken here, at the steps read alone (OpenCV's
    // Softmax layer over every step took some 6 % of a run).
    for (int step = 0; step < steps && step * kStepColumns < width; ++step)
        softmax(cv::Mat(1, m_classes.size(), CV_32F, output.ptr<float>(0, step)));
    // Greedy CTC: the likeliest class at each step, repeats merged, blanks dropped; a
    // character's probability is its first step's. Steps wholly in the padding are not looked at.
    std::vector<Glyph>& glyphs = lines[segment.line].glyphs;
    int previous = 0;
    for (int step = 0; step < steps && step * kStepColumns < width; ++step) {
        const cv::Mat row(1, m_classes.size(), CV_32F, output.ptr<float>(0, step));
        double probability = 0;
        cv::Point best;
        cv::minMaxLoc(row, nullptr, &probability, nullptr, &best);
        const int cls = best.x;
        const int column = segment.first + step * kStepColumns;
        if (cls != 0 && cls == previous)
            glyphs.back().last = column + kStepColumns;
        else if (cls != 0)
            glyphs.push_back(
                { m_classes.at(cls), float(probability), column, column + kStepColumns });
        previous = cls;
    }
    return true;
}

LineRecognizer::Line LineRecognizer::prepare(const cv::Mat& line, int inkHeight)
{
    Line prepared;
    prepared.size = cv::Size(line.cols, line.rows);
    prepared.stretch = inkHeight <= 0 || inkHeight > kSmallInkHeight ? 1.0
        : inkHeight == kSmallInkHeight                               ? kBorderStretch
                                                                     : kSmallStretch;
    const int width48
        = std::max(1, int(std::ceil(prepared.stretch * double(kHeight) * line.cols / line.rows)));
    cv::resize(line, prepared.line48, cv::Size(width48, kHeight), 0, 0, cv::INTER_LINEAR);
    prepared.ink = std::make_unique<LineInk>(prepared.line48);
    if (prepared.stretch != 1.0) {
        prepared.unstretchedWidth
            = std::max(1, int(std::ceil(double(kHeight) * line.cols / line.rows)));
        cv::Mat unstretched;
        cv::resize(line, unstretched, cv::Size(prepared.unstretchedWidth, kHeight), 0, 0,
            cv::INTER_LINEAR);
        prepared.unstretchedInk = std::make_unique<LineInk>(unstretched);
    }
    return prepared;
}

std::vector<LineRecognizer::Segment> LineRecognizer::segmentsOf(const Line& line, size_t index)
{
    const LineInk& ink = *line.ink;
    if (ink.inkHeight() == 0)
        return {};
    // Every column costs the same to read: the blank that detection grew the line by is left
    // out, but for a margin as the network knows it from its training.
    const int margin = std::max(kStepColumns, ink.inkHeight() / kMarginOfInkHeight);
    const int begin = std::max(0, ink.firstInkColumn() - margin);
    const int end = std::min(line.line48.cols, ink.endInkColumn() + margin);
    const int widest = widestWidth();
    if (widest == 0 || begin >= end)
        return {};
    // A run costs by the width of the network that reads it, its padding included (some 15 % of
    // the columns read when a line was cut only where it outgrew the widest): the line is cut at
    // the blanks between its words where the pieces fill the networks best. The cheapest chain
    // of pieces from the first cut to the last, each piece at most the widest network.
    std::vector<int> cuts { begin };
    const double spaceWidth = kSpaceOfInkHeight * ink.inkHeight() * line.stretch;
    for (const LineInk::Gap& gap : ink.gaps()) {
        const int middle = (gap.first + gap.last) / 2;
        if (gap.width() >= spaceWidth && middle > cuts.back() && middle < end)
            cuts.push_back(middle);
    }
    cuts.push_back(end);
    constexpr qint64 kUnreached = std::numeric_limits<qint64>::max();
    std::vector<qint64> cost(cuts.size(), kUnreached);
    std::vector<size_t> before(cuts.size(), 0);
    cost[0] = 0;
    for (size_t to = 1; to < cuts.size(); ++to)
        for (size_t from = to; from-- > 0 && cuts[to] - cuts[from] <= widest;) {
            if (cost[from] == kUnreached)
                continue;
            const qint64 run = cost[from] + paddedWidth(cuts[to] - cuts[from]) + kRunColumns;
            if (run < cost[to]) {
                cost[to] = run;
                before[to] = from;
            }
        }
    std::vector<Segment> segments;
    if (cost.back() != kUnreached) {
        for (size_t to = cuts.size() - 1; to > 0; to = before[to])
            segments.push_back({ index, cuts[before[to]], cuts[to] });
        std::reverse(segments.begin(), segments.end());
        return segments;
    }
    // No chain of blanks a space wide (a long run of Chinese, a long word): cut where the line
    // outgrows the widest network, in the widest blank in the right half of what it takes (or at
    // its end where there is none).
    for (int first = begin; first < end;) {
        int last = end;
        if (end - first > widest) {
            last = first + widest;
            int cutWidth = 0;
            for (const LineInk::Gap& gap : ink.gaps()) {
                const int middle = (gap.first + gap.last) / 2;
                if (middle > first + widest / 2 && middle <= first + widest
                    && gap.width() >= cutWidth) {
                    cutWidth = gap.width();
                    last = middle;
                }
            }
        }
        segments.push_back({ index, first, last });
        first = last;
    }
    return segments;
}

std::vector<QList<TextWord>> LineRecognizer::readAll(const std::vector<cv::Mat>& pictures)
{
    std::vector<QList<TextWord>> out(pictures.size());
    std::vector<Line> lines(pictures.size());
    std::vector<QByteArray> keys(pictures.size());
    std::vector<QPoint> origins(pictures.size()); // of each line's ink, where its key starts
    std::vector<Segment> segments;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const cv::Mat& picture = pictures[i];
        if (picture.empty() || picture.type() != CV_8UC1 || m_classes.isEmpty())
            continue;
        // A line is known by its ink: found again a few pixels off (a page scrolled, a window
        // moved, the box cut a little wider), it has other margins around the same ink.
        const LineInk ink(picture);
        const cv::Rect inkBox = ink.inkBox(ink.firstInkColumn(), ink.endInkColumn());
        origins[i] = inkBox.empty() ? QPoint() : QPoint(inkBox.x, inkBox.y);
        keys[i] = keyOf(inkBox.empty() ? picture : picture(inkBox));
        if (const QList<TextWord>* known = m_read.object(keys[i])) {
            out[i] = *known;
            for (TextWord& word : out[i])
                word.box.translate(origins[i]);
            keys[i].clear();
            continue;
        }
        ++m_linesRecognised;
        lines[i] = prepare(picture, inkBox.height);
        for (const Segment& segment : segmentsOf(lines[i], i))
            segments.push_back(segment);
    }
    // Each segment has a run of the network of its own: lines packed side by side into one run
    // cost as much (a run costs by its width) and read more false words.
    for (size_t next = 0; next < segments.size();) {
        if (widestWidth() == 0)
            break;
        if (readSegment(segments[next], lines))
            ++next; // else a network that failed is left out, and the next try takes another
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (keys[i].isEmpty())
            continue;
        out[i] = lines[i].ink ? wordsOf(lines[i]) : QList<TextWord>();
        auto known = std::make_unique<QList<TextWord>>(out[i]);
        for (TextWord& word : *known)
            word.box.translate(-origins[i]);
        m_read.insert(keys[i], known.release());
    }
    return out;
}

std::vector<LineRecognizer::Glyph> LineRecognizer::mergedCaseSplits(
    const std::vector<Glyph>& glyphs)
{
    // Greedy decoding reads one letter twice where the likeliest class changes case from one
    // step to the next ("Ccrash", "cCursor"): a letter doubled needs a blank step between its
    // two, so two of one letter at adjacent steps are one, the likelier.
    std::vector<Glyph> merged;
    for (const Glyph& glyph : glyphs) {
        if (!merged.empty() && merged.back().last == glyph.first && merged.back().text != glyph.text
            && merged.back().text.compare(glyph.text, Qt::CaseInsensitive) == 0) {
            Glyph& before = merged.back();
            if (glyph.probability > before.probability) {
                before.text = glyph.text;
                before.probability = glyph.probability;
            }
            before.last = glyph.last;
            continue;
        }
        merged.push_back(glyph);
    }
    return merged;
}

std::vector<LineRecognizer::Word> LineRecognizer::wordsSplit(
    const std::vector<Glyph>& glyphs, const LineInk& ink, int step, double spaceOfInkHeight)
{
    // Split at the spaces the network read and at the blank runs wide enough to be spaces, but
    // not between two Chinese characters (a run of them is one word).
    std::vector<Word> words(1);
    for (const Glyph& glyph : glyphs) {
        if (glyph.text.trimmed().isEmpty()) {
            words.push_back({ {}, Word::Break::Space, glyph.centre(), {}, 0 });
            continue;
        }
        Word& current = words.back();
        if (!current.glyphs.empty()) {
            const Glyph& before = current.glyphs.back();
            // Where Chinese meets Latin a word ends, with or without a blank: the line's text
            // joins them without a space all the same (WordSpacing), and the Latin word is
            // found as a word of its own.
            const bool cjkBefore = isCjk(before.text);
            if (cjkBefore != isCjk(glyph.text)) {
                words.push_back({ {}, Word::Break::Script, glyph.centre(), {}, 0 });
            } else if (!cjkBefore) {
                // The ink height beside the blank, not the line's: Chinese characters stand
                // taller than Latin letters, and a line of both would lose the spaces of its
                // English.
                const int localHeight = ink.inkBox(before.first - step, glyph.last + step).height;
                const double spaceWidth = spaceOfInkHeight * std::max(1, localHeight);
                // The network places a word's last letter up to a step late, over the blank
                // after it, and its first letter early, well into the blank before it (on
                // screens of 12-18 px: last letters 0-8 columns past the blank's start, first
                // letters 8-36): a letter within a step of the blank's start is the word's
                // before ("wil" + "lcommand" else).
                const auto gap = std::find_if(
                    ink.gaps().begin(), ink.gaps().end(), [&](const LineInk::Gap& gap) {
                        const int cut = std::min(gap.first + step, gap.last);
                        return gap.width() >= spaceWidth && before.centre() < cut
                            && cut <= glyph.centre();
                    });
                if (gap != ink.gaps().end())
                    words.push_back({ {}, Word::Break::Blank, gap->first, *gap, spaceWidth });
            }
        }
        words.back().glyphs.push_back(glyph);
    }
    return words;
}

void LineRecognizer::joinLoneLetters(
    std::vector<Word>& words, const LineInk& ink, int width48, int step)
{
    // A letter placed late beyond the blank after its word ("instal" + "l") stands alone
    // between that blank and the next word's start (the network's space, a Chinese character),
    // with no ink of its own: no second blank comes before that start. Such a letter is its
    // word's last. A word of one letter ("I", "a") has a blank on either side and stays.
    for (size_t i = 1; i < words.size();) {
        const Word& word = words[i];
        // The last word of the line has no start of a next word to be glued to.
        const bool alone = word.before == Word::Break::Blank && word.glyphs.size() == 1
            && i + 1 < words.size() && words[i + 1].before != Word::Break::Blank
            && !words[i - 1].glyphs.empty();
        if (!alone) {
            ++i;
            continue;
        }
        int nextBlank = width48;
        for (const LineInk::Gap& gap : ink.gaps()) {
            if (gap.first >= word.blank.last && gap.width() >= word.spaceWidth) {
                nextBlank = gap.first;
                break;
            }
        }
        if (words[i + 1].column < nextBlank - step) {
            words[i - 1].glyphs.push_back(word.glyphs.front());
            words.erase(words.begin() + std::ptrdiff_t(i));
            continue;
        }
        ++i;
    }
}

QList<TextWord> LineRecognizer::wordsOf(const Line& line)
{
    // Words are split and boxed at the line's own width: a stretched line's letters are placed
    // back there.
    const LineInk& ink = line.unstretchedInk ? *line.unstretchedInk : *line.ink;
    const int width48 = line.unstretchedInk ? line.unstretchedWidth : line.line48.cols;
    std::vector<Glyph> glyphs = mergedCaseSplits(line.glyphs);
    if (line.unstretchedInk)
        for (Glyph& glyph : glyphs) {
            glyph.first = int(std::floor(glyph.first / line.stretch));
            glyph.last = int(std::ceil(glyph.last / line.stretch));
        }
    if (glyphs.empty())
        return {};
    float sum = 0;
    for (const Glyph& glyph : glyphs)
        sum += glyph.probability;
    if (sum / float(glyphs.size()) < kMinConfidence)
        return {};

    // The columns of one of the network's steps where the words are split.
    const int step = int(std::lround(kStepColumns / line.stretch));
    std::vector<Word> words = wordsSplit(
        glyphs, ink, step, line.stretch == 1.0 ? kSpaceOfInkHeight : kStretchedSpaceOfInkHeight);
    joinLoneLetters(words, ink, width48, step);
    words.erase(std::remove_if(words.begin(), words.end(),
                    [](const Word& word) { return word.glyphs.empty(); }),
        words.end());

    // A word's columns reach to the widest blank between it and its neighbours (the middle of
    // the way where there is none); its box is the ink within them. A letter placed over the
    // blank still has the blank beside it.
    auto boundary = [&](const Glyph& left, const Glyph& right) {
        LineInk::Gap widest { (left.centre() + right.centre()) / 2,
            (left.centre() + right.centre()) / 2 };
        for (const LineInk::Gap& gap : ink.gaps())
            if (gap.last > left.centre() && gap.first < right.centre()
                && gap.width() > widest.width())
                widest = gap;
        return widest;
    };
    const double scaleX = double(line.size.width) / width48;
    const double scaleY = double(line.size.height) / kHeight;
    QList<TextWord> out;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::vector<Glyph>& word = words[i].glyphs;
        const int from = i == 0 ? 0 : boundary(words[i - 1].glyphs.back(), word.front()).last;
        const int to = i + 1 == words.size()
            ? width48
            : boundary(word.back(), words[i + 1].glyphs.front()).first;
        QString text;
        for (const Glyph& glyph : word)
            text += glyph.text;
        text = text.trimmed();
        const cv::Rect box = ink.inkBox(from, to);
        if (!hasLetterOrNumber(text) || box.empty() || isLoneSymbol(text))
            continue;
        // An icon alone on its line reads as one character (口, 田, C), less surely than text
        // does.
        if (words.size() == 1 && word.size() == 1
            && word.front().probability < kMinLoneCharacterProbability)
            continue;
        const int x0 = int(std::floor(box.x * scaleX));
        const int y0 = int(std::floor(box.y * scaleY));
        const int x1 = std::min(line.size.width, int(std::ceil(box.br().x * scaleX)));
        const int y1 = std::min(line.size.height, int(std::ceil(box.br().y * scaleY)));
        out.append({ text, QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)), 0 });
    }
    return out;
}
