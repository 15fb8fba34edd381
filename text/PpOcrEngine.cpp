#include "text/PpOcrEngine.h"

#include "text/LineFinder.h"
#include "text/LineRecognizer.h"
#include "text/OcrModelFolder.h"
#include "text/TextLog.h"

#include <QDir>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The lines are found on the screen reduced to this: as many words as at full size on screens of
// 12-18 px UI text, for about half the cost of finding; at 0.5, 12 px English went missing.
constexpr double kDetectionScale = 0.75;
// The widest picture the finding network gets (pixels): a 1440p screen at kDetectionScale. Wider
// ones are reduced further, within the memory the reader may take (a tall one goes in bands).
constexpr double kMaxDetectionWidth = 1920.0;

// Boxes of one row, left to right, rows top to bottom: a box joins a row when its middle lies
// within the row's first box.
struct Row {
    int top = 0;
    int bottom = 0;
    std::vector<cv::Rect> boxes;
};

std::vector<Row> rowsOf(std::vector<cv::Rect> boxes)
{
    std::sort(boxes.begin(), boxes.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return a.y + a.height / 2 < b.y + b.height / 2;
    });
    std::vector<Row> rows;
    for (const cv::Rect& box : boxes) {
        const int middle = box.y + box.height / 2;
        if (rows.empty() || middle >= rows.back().bottom)
            rows.push_back({ box.y, box.y + box.height, {} });
        rows.back().boxes.push_back(box);
    }
    for (Row& row : rows)
        std::sort(row.boxes.begin(), row.boxes.end(),
            [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    return rows;
}

} // namespace

struct PpOcrEngine::Engine {
    LineFinder finder;
    LineRecognizer recognizer;
    bool ready = false;
};

PpOcrEngine::PpOcrEngine(const QString& folder)
    : m_engine(std::make_unique<Engine>())
{
    // More threads make the reader slower on a small machine, never the recorder faster; and
    // OpenCV's own messages would come around the one line said here of what failed.
    cv::setNumThreads(1);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const QString models = folder.isEmpty() ? OcrModelFolder::find() : folder;
    QString error;
    if (!m_engine->recognizer.load(models, error)
        || !m_engine->finder.load(QDir(models).filePath(QStringLiteral("det.onnx")), error)) {
        qCWarning(lcText).noquote()
            << "The text reader's networks did not load, no text is read:" << error.simplified();
        return;
    }
    m_engine->ready = true;
}

PpOcrEngine::~PpOcrEngine() = default;

bool PpOcrEngine::ready() const { return m_engine->ready; }

int PpOcrEngine::linesRecognised() const { return m_engine->recognizer.linesRecognised(); }

qint64 PpOcrEngine::rowsSearched() const { return m_engine->finder.rowsSearched(); }

QList<TextWord> PpOcrEngine::read(const GreyPicture& picture, double scale)
{
    if (!m_engine->ready || picture.isNull()
        || picture.pixels.size() != qsizetype(picture.width) * picture.height
        || !std::isfinite(scale) || scale <= 0)
        return {};
    // Only read: the matrix borrows the picture's pixels.
    const cv::Mat grey(
        picture.height, picture.width, CV_8UC1, const_cast<char*>(picture.pixels.constData()));
    // A frame the recorder scaled down is already smaller than the screen.
    double detectionScale = std::min(1.0, kDetectionScale / scale);
    detectionScale = std::min(detectionScale, kMaxDetectionWidth / picture.width);
    const std::vector<Row> rows = rowsOf(m_engine->finder.find(grey, detectionScale));

    std::vector<cv::Mat> crops;
    for (const Row& row : rows)
        for (const cv::Rect& box : row.boxes)
            crops.push_back(grey(box));
    const std::vector<QList<TextWord>> read = m_engine->recognizer.readAll(crops);

    QList<TextWord> words;
    int line = 0;
    size_t crop = 0;
    for (const Row& row : rows) {
        bool any = false;
        for (const cv::Rect& box : row.boxes) {
            for (TextWord word : read[crop++]) {
                word.box.translate(box.x, box.y);
                word.line = line;
                words.append(word);
                any = true;
            }
        }
        line += any;
    }
    return words;
}
