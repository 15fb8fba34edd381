#include "text/TesseractEngine.h"

#include "text/TextLog.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <tesseract/baseapi.h>
#include <tesseract/ltrresultiterator.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr const char* kTessdata = "/usr/share/tesseract-ocr/5/tessdata";
constexpr const char* kLanguages = "chi_sim+eng";
// Tesseract reads Chinese far better from a screen enlarged than at its own size; a frame already
// scaled down by the recorder is enlarged by as much more. 1.75 times found as many words as twice
// on the benchmark's screens (531 against 532 of 532 on a dense one, 237 against 236 of 240 on
// sparse ones, light, dark and scaled down) in some 10% less time; 1.5 times misread more lone
// two-character words.
constexpr double kEnlargeAtFullSize = 1.75;
constexpr double kMaxEnlarge = 4.0;
// Tesseract's pictures stay well within its own limits and our memory.
constexpr qint64 kMaxReadPixels = qint64(64) << 20;
constexpr int kMaxReadSide = 30000;
// Background around the picture: Tesseract misses text that touches the edge, and the recorder
// crops regions close to their text.
constexpr int kBorderPx = 10;
constexpr int kScreenDpi = 96;
// Sparse text: a screen is labels, menus and panes more than columns of prose. On a dense screen
// of UI text it found more words than automatic segmentation (346 against 318 of 532, the words
// then drawn with the rules between them) in 77% of the time, and as many on sparse screens
// (bench/bench_read.cpp).
constexpr auto kPageSegmentation = tesseract::PSM_SPARSE_TEXT;
// Words Tesseract is less sure of than this (0-100) are garbage read into icons and rules: on the
// benchmark's screens no drawn word was lost up to 35, one from 50 on.
constexpr float kMinConfidence = 35;

int median(const GreyPicture& picture)
{
    std::array<qint64, 256> counts {};
    for (const char pixel : picture.pixels)
        ++counts[quint8(pixel)];
    const qint64 half = picture.pixels.size() / 2;
    qint64 seen = 0;
    for (int value = 0; value < 256; ++value) {
        seen += counts[value];
        if (seen > half)
            return value;
    }
    return 255;
}

// The picture as Tesseract gets it: dark text on light, enlarged by factor (bilinear), in a
// border of its background.
struct Prepared {
    int width = 0;
    int height = 0;
    std::vector<quint8> pixels;
};

Prepared prepare(const GreyPicture& picture, double factor, bool invert, quint8 background)
{
    Prepared out;
    const int innerWidth = std::max(1, int(std::lround(picture.width * factor)));
    const int innerHeight = std::max(1, int(std::lround(picture.height * factor)));
    out.width = innerWidth + 2 * kBorderPx;
    out.height = innerHeight + 2 * kBorderPx;
    out.pixels.assign(size_t(out.width) * out.height, background);
    const auto* in = reinterpret_cast<const quint8*>(picture.pixels.constData());
    const int w = picture.width;
    const int h = picture.height;
    // Source positions of the columns, in 1/256 pixel, computed once per picture.
    std::vector<int> x0(innerWidth), fx(innerWidth);
    for (int x = 0; x < innerWidth; ++x) {
        const double sx = std::clamp((x + 0.5) / factor - 0.5, 0.0, double(w - 1));
        x0[x] = int(sx);
        fx[x] = int((sx - x0[x]) * 256);
    }
    for (int y = 0; y < innerHeight; ++y) {
        const double sy = std::clamp((y + 0.5) / factor - 0.5, 0.0, double(h - 1));
        const int y0 = int(sy);
        const int y1 = std::min(y0 + 1, h - 1);
        const int fy = int((sy - y0) * 256);
        const quint8* row0 = in + size_t(y0) * w;
        const quint8* row1 = in + size_t(y1) * w;
        quint8* row = out.pixels.data() + size_t(y + kBorderPx) * out.width + kBorderPx;
        for (int x = 0; x < innerWidth; ++x) {
            const int a = x0[x];
            const int b = std::min(a + 1, w - 1);
            const int top = row0[a] * (256 - fx[x]) + row0[b] * fx[x];
            const int bottom = row1[a] * (256 - fx[x]) + row1[b] * fx[x];
            const int value = (top * (256 - fy) + bottom * fy + (1 << 15)) >> 16;
            row[x] = quint8(invert ? 255 - value : value);
        }
    }
    return out;
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'' || c == u'\u201c' || c == u'\u201d' || c == u'\u2018'
        || c == u'\u2019';
}

// Rules, borders and icons come out as punctuation ('|', '—'); no search looks for those alone.
bool hasLetterOrNumber(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

bool isHan(QChar c) { return c.script() == QChar::Script_Han; }

// A word as Tesseract read it, its box in the prepared picture's pixels (right and bottom
// excluded).
struct ReadWord {
    QString text;
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Tesseract's Chinese model sets a quote mark before a word that stands after a wide space, where
// none is drawn; a quote mark beside a Chinese character is never what a search looks for. Such a
// word is taken again from its characters without the quote marks at its ends, so that its box
// leaves them out too.
ReadWord readWord(const tesseract::ResultIterator& it)
{
    ReadWord word;
    const std::unique_ptr<char[]> utf8(it.GetUTF8Text(tesseract::RIL_WORD));
    word.text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
    it.BoundingBox(tesseract::RIL_WORD, &word.left, &word.top, &word.right, &word.bottom);
    const qsizetype n = word.text.size();
    if (n < 2
        || !((isQuote(word.text.front()) && isHan(word.text.at(1)))
            || (isQuote(word.text.back()) && isHan(word.text.at(n - 2)))))
        return word;

    QList<ReadWord> symbols;
    tesseract::LTRResultIterator symbol(it);
    do {
        ReadWord one;
        const std::unique_ptr<char[]> text(symbol.GetUTF8Text(tesseract::RIL_SYMBOL));
        one.text = text ? QString::fromUtf8(text.get()) : QString();
        symbol.BoundingBox(tesseract::RIL_SYMBOL, &one.left, &one.top, &one.right, &one.bottom);
        symbols.append(one);
    } while (!symbol.IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL)
        && symbol.Next(tesseract::RIL_SYMBOL));
    auto quoteBeside = [](const ReadWord& quote, const ReadWord& beside) {
        return quote.text.size() == 1 && isQuote(quote.text.front()) && !beside.text.isEmpty()
            && isHan(beside.text.front());
    };
    while (symbols.size() > 1 && quoteBeside(symbols.first(), symbols.at(1)))
        symbols.removeFirst();
    while (symbols.size() > 1 && quoteBeside(symbols.last(), symbols.at(symbols.size() - 2)))
        symbols.removeLast();
    word = symbols.first();
    for (const ReadWord& one : symbols.mid(1)) {
        word.text += one.text;
        word.left = std::min(word.left, one.left);
        word.top = std::min(word.top, one.top);
        word.right = std::max(word.right, one.right);
        word.bottom = std::max(word.bottom, one.bottom);
    }
    word.text = word.text.trimmed();
    return word;
}

} // namespace

struct TesseractEngine::Engine {
    tesseract::TessBaseAPI api;
    bool ready = false;
};

TesseractEngine::TesseractEngine()
    : m_engine(std::make_unique<Engine>())
{
    tesseract::TessBaseAPI& api = m_engine->api;
    // TESSDATA_PREFIX, where set, names another folder of languages.
    const char* datapath = qEnvironmentVariableIsSet("TESSDATA_PREFIX") ? nullptr : kTessdata;
    if (api.Init(datapath, kLanguages, tesseract::OEM_LSTM_ONLY) != 0) {
        qCWarning(lcText) << "Tesseract did not load" << kLanguages;
        return;
    }
    api.SetPageSegMode(kPageSegmentation);
    // The picture is turned dark on light before; Tesseract's own second try of every line
    // inverted costs time and finds nothing more.
    api.SetVariable("tessedit_do_invert", "0");
    // Tesseract's notes on every picture (resolution, diacritics) are of no use in the reader.
    api.SetVariable("debug_file", "/dev/null");
    m_engine->ready = true;
}

TesseractEngine::~TesseractEngine() = default;

bool TesseractEngine::ready() const { return m_engine->ready; }

QList<TextWord> TesseractEngine::read(const GreyPicture& picture, double scale)
{
    if (!m_engine->ready || picture.isNull()
        || picture.pixels.size() != qsizetype(picture.width) * picture.height
        || !std::isfinite(scale) || scale <= 0)
        return {};
    double factor = std::clamp(kEnlargeAtFullSize / scale, 1.0, kMaxEnlarge);
    const double side = std::max(picture.width, picture.height);
    factor = std::min({ factor, kMaxReadSide / side,
        std::sqrt(double(kMaxReadPixels) / (double(picture.width) * picture.height)) });
    factor = std::max(factor, 1.0);
    const int background = median(picture);
    const bool dark = background < 128;
    const Prepared prepared
        = prepare(picture, factor, dark, quint8(dark ? 255 - background : background));

    tesseract::TessBaseAPI& api = m_engine->api;
    api.SetImage(prepared.pixels.data(), prepared.width, prepared.height, 1, prepared.width);
    api.SetSourceResolution(int(kScreenDpi * factor));
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return {};
    }
    QList<TextWord> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it && !it->Empty(tesseract::RIL_WORD)) {
        int line = -1;
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                ++line;
            const float confidence = it->Confidence(tesseract::RIL_WORD);
            if (confidence < kMinConfidence)
                continue;
            const ReadWord read = readWord(*it);
            if (!hasLetterOrNumber(read.text))
                continue;
            const int x0 = int(std::floor((read.left - kBorderPx) / factor));
            const int y0 = int(std::floor((read.top - kBorderPx) / factor));
            const int x1 = int(std::ceil((read.right - kBorderPx) / factor));
            const int y1 = int(std::ceil((read.bottom - kBorderPx) / factor));
            const QRect box = QRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0))
                & QRect(0, 0, picture.width, picture.height);
            if (box.isEmpty())
                continue;
            words.append({ read.text, box, line });
        } while (it->Next(tesseract::RIL_WORD));
    }
    it.reset();
    api.Clear();
    return words;
}
