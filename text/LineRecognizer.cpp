#include "text/LineRecognizer.h"

#include "index/WordSpacing.h"
#include "text/LineInk.h"
#include "text/TextLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The network's input height, and how many columns one of its time steps covers.
constexpr int kHeight = 48;
constexpr int kStepColumns = 8;
// ppocr_keys_v1.txt: the characters of classes 1 to 6623; class 0 is the blank, the last a space.
constexpr int kCharacterLines = 6623;
// A line the network is less sure of than this, on average over its characters, is not text.
constexpr float kMinConfidence = 0.5f;
// A blank run of columns at least this part of the line's ink height is a space between words:
// the network runs English words together. 0.25 split a monospace code line inside its words.
constexpr double kSpaceOfInkHeight = 0.3;
// The blank kept on either side of a line's ink: this part of its ink height (at least a step).
constexpr int kMarginOfInkHeight = 4;
// Lines remembered with their words: a screen scrolled or shown again costs nothing to read.
// About 300 bytes each.
constexpr int kRememberedLines = 4096;

bool hasLetterOrNumber(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool isCjk(const QString& text)
{
    return !text.isEmpty() && WordSpacing::isCjk(text.toUcs4().constFirst());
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
        narrowest.net = cv::dnn::readNetFromONNX(QFile::encodeName(narrowest.path).toStdString());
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
                variant.net
                    = cv::dnn::readNetFromONNX(QFile::encodeName(variant.path).toStdString());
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

int LineRecognizer::widestWidth() const
{
    for (auto it = m_variants.rbegin(); it != m_variants.rend(); ++it)
        if (!it->failed)
            return it->width;
    return 0;
}

QList<TextWord> LineRecognizer::read(const cv::Mat& line)
{
    if (line.empty() || line.type() != CV_8UC1 || m_classes.isEmpty())
        return {};
    const QByteArray key = keyOf(line);
    if (const QList<TextWord>* known = m_read.object(key))
        return *known;
    QList<TextWord> words = recognise(line);
    m_read.insert(key, new QList<TextWord>(words));
    return words;
}

bool LineRecognizer::readPiece(
    const cv::Mat& line48, int first, int last, std::vector<Glyph>& glyphs)
{
    const int width = last - first;
    Variant* variant = variantFor(width);
    if (!variant)
        return false;
    // PP-OCR's normalisation, (x / 255 - 0.5) / 0.5, and its padding: zeros, after it.
    cv::Mat blob(std::vector<int> { 1, 3, kHeight, variant->width }, CV_32F, cv::Scalar(0));
    for (int channel = 0; channel < 3; ++channel) {
        cv::Mat plane(kHeight, variant->width, CV_32F, blob.ptr<float>(0, channel));
        line48(cv::Rect(first, 0, width, kHeight))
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
    // Greedy CTC: the likeliest class at each step, repeats merged, blanks dropped; a
    // character's probability is its first step's. Steps wholly in the padding are not looked at.
    const int usedSteps = std::min(steps, (width + kStepColumns - 1) / kStepColumns);
    int previous = 0;
    for (int step = 0; step < usedSteps; ++step) {
        const cv::Mat row(1, m_classes.size(), CV_32F, output.ptr<float>(0, step));
        double probability = 0;
        cv::Point best;
        cv::minMaxLoc(row, nullptr, &probability, nullptr, &best);
        const int cls = best.x;
        const int column = first + step * kStepColumns;
        if (cls != 0 && cls == previous)
            glyphs.back().last = column + kStepColumns;
        else if (cls != 0)
            glyphs.push_back(
                { m_classes.at(cls), float(probability), column, column + kStepColumns });
        previous = cls;
    }
    return true;
}

QList<TextWord> LineRecognizer::recognise(const cv::Mat& line)
{
    const int width48 = std::max(1, int(std::ceil(double(kHeight) * line.cols / line.rows)));
    cv::Mat line48;
    cv::resize(line, line48, cv::Size(width48, kHeight), 0, 0, cv::INTER_LINEAR);
    const LineInk ink(line48);
    if (ink.inkHeight() == 0)
        return {};

    // Every column costs the same to read: the blank that detection grew the line by is left
    // out, but for a margin as the network knows it from its training.
    const int margin = std::max(kStepColumns, ink.inkHeight() / kMarginOfInkHeight);
    const int begin = std::max(0, ink.firstInkColumn() - margin);
    const int end = std::min(width48, ink.endInkColumn() + margin);
    // A line wider than the widest network is read in pieces, cut in the widest blank in the
    // right half of what the widest network takes (or at its end where there is none).
    std::vector<Glyph> glyphs;
    for (int first = begin; first < end;) {
        const int widest = widestWidth();
        if (widest == 0)
            return {};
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
        if (!readPiece(line48, first, last, glyphs))
            continue; // a network that failed is left out; the next try takes another
        first = last;
    }
    if (glyphs.empty())
        return {};
    float sum = 0;
    for (const Glyph& glyph : glyphs)
        sum += glyph.probability;
    if (sum / float(glyphs.size()) < kMinConfidence)
        return {};

    // Words: split at the spaces the network read and at the blank runs wide enough to be
    // spaces, but not between two Chinese characters (a run of them is one word).
    const double spaceWidth = kSpaceOfInkHeight * ink.inkHeight();
    std::vector<std::vector<Glyph>> words(1);
    for (const Glyph& glyph : glyphs) {
        if (glyph.text.trimmed().isEmpty()) {
            words.emplace_back();
            continue;
        }
        std::vector<Glyph>& current = words.back();
        if (!current.empty()) {
            const Glyph& before = current.back();
            const bool spaced
                = std::any_of(ink.gaps().begin(), ink.gaps().end(), [&](const LineInk::Gap& gap) {
                      const int middle = (gap.first + gap.last) / 2;
                      return gap.width() >= spaceWidth && middle > before.centre()
                          && middle < glyph.centre();
                  });
            if (spaced && !(isCjk(before.text) && isCjk(glyph.text)))
                words.emplace_back();
        }
        words.back().push_back(glyph);
    }
    words.erase(std::remove_if(words.begin(), words.end(),
                    [](const std::vector<Glyph>& word) { return word.empty(); }),
        words.end());

    // A word's columns reach to the widest blank between it and its neighbours (the middle of
    // the way where there is none); its box is the ink within them.
    auto boundary = [&](const Glyph& left, const Glyph& right) {
        LineInk::Gap widest { (left.centre() + right.centre()) / 2,
            (left.centre() + right.centre()) / 2 };
        for (const LineInk::Gap& gap : ink.gaps())
            if (gap.first >= left.centre() && gap.last <= right.centre()
                && gap.width() > widest.width())
                widest = gap;
        return widest;
    };
    const double scaleX = double(line.cols) / width48;
    const double scaleY = double(line.rows) / kHeight;
    QList<TextWord> out;
    for (size_t i = 0; i < words.size(); ++i) {
        const int from = i == 0 ? 0 : boundary(words[i - 1].back(), words[i].front()).last;
        const int to = i + 1 == words.size()
            ? width48
            : boundary(words[i].back(), words[i + 1].front()).first;
        QString text;
        for (const Glyph& glyph : words[i])
            text += glyph.text;
        text = text.trimmed();
        const cv::Rect box = ink.inkBox(from, to);
        if (!hasLetterOrNumber(text) || box.empty())
            continue;
        const int x0 = int(std::floor(box.x * scaleX));
        const int y0 = int(std::floor(box.y * scaleY));
        const int x1 = std::min(line.cols, int(std::ceil(box.br().x * scaleX)));
        const int y1 = std::min(line.rows, int(std::ceil(box.br().y * scaleY)));
        out.append({ text, QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)), 0 });
    }
    return out;
}
