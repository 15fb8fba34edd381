#include "text/TextDetector.h"

#include "text/GreyMedian.h"
#include "text/OcrNetwork.h"

#include <QFile>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The network's input sides are multiples of this.
constexpr int kStride = 32;
// A picture smaller than this is padded to it: the network's deepest maps are 1/32 of its sides.
constexpr int kMinInput = 64;
// Pictures of more pixels than this (at the scale the network runs at) go through it in bands of
// at most this many, each reaching kBandOverlap rows into the next: the network's memory grows
// with its input, some 200 bytes a pixel (256 rows of 1440 took 72 MB, 512 rows 161 MB). Bands of
// 256 rather than 512 rows at 1080p cost a quarter more finding, about 2 % of reading a screen.
constexpr int kBandPixels = 256 * 1440;
// A band is never taller than this, nor shorter than that, however narrow or wide the picture.
constexpr int kMaxBandHeight = 512;
constexpr int kMinBandHeight = 128;
constexpr int kBandOverlap = 64;
// Networks kept for the sizes last run at, the one in use among them.
constexpr int kKeptNets = 4;
// PP-OCR's own normalisation for detection (ImageNet's): (x / 255 - mean) / deviation, by
// channel; the picture is grey, so the three channels differ only by these.
constexpr std::array<float, 3> kMean = { 0.485f, 0.456f, 0.406f };
constexpr std::array<float, 3> kDeviation = { 0.229f, 0.224f, 0.225f };
// PP-OCR's DB post-processing: text where the probability exceeds kThreshold; a box kept when
// the mean probability inside it reaches kBoxThreshold; the network marks a shrunk core of each
// line, grown back by area * kUnclipRatio / perimeter on every side.
constexpr float kThreshold = 0.3f;
constexpr double kBoxThreshold = 0.6;
constexpr double kUnclipRatio = 1.5;
// Boxes narrower than this (map pixels) are specks, before and after growing.
constexpr int kMinSide = 3;
constexpr size_t kMaxCandidates = 1000;

int roundUp(int value, int step) { return (value + step - 1) / step * step; }

} // namespace

bool TextDetector::load(const QString& path, QString& error)
{
    if (!QFile::exists(path)) {
        error = path + QStringLiteral(" is missing");
        return false;
    }
    m_path = QFile::encodeName(path).toStdString();
    m_nets.clear();
    try {
        const cv::dnn::Net net = readOcrNetwork(m_path);
        if (net.empty()) {
            error = path + QStringLiteral(" holds no network");
            return false;
        }
        // Kept for the check below, which runs it at the smallest input.
        m_nets.push_front({ cv::Size(kMinInput, kMinInput), net });
    } catch (const cv::Exception& e) {
        error = path + QStringLiteral(" does not load: ") + QString::fromStdString(e.err);
        return false;
    }
    // A file cut short may still load: it runs once on a blank picture, as a check.
    const cv::Mat blank(kMinInput, kMinInput, CV_8UC1, cv::Scalar(255));
    if (!probabilities(blank, 255).empty())
        return true;
    error = path + QStringLiteral(" gives no map of text");
    return false;
}

cv::Mat TextDetector::probabilities(const cv::Mat& scaled, int background)
{
    const int width = scaled.cols;
    const int height = scaled.rows;
    // Padded rather than stretched to the network's multiples: a region read again is often a
    // few lines high, and stretching it would change the text's shape by up to a third.
    const int paddedWidth = std::max(kMinInput, roundUp(width, kStride));
    const int paddedHeight = std::max(kMinInput, roundUp(height, kStride));
    cv::Mat padded;
    cv::copyMakeBorder(scaled, padded, 0, paddedHeight - height, 0, paddedWidth - width,
        cv::BORDER_CONSTANT, cv::Scalar(background));

    cv::Mat blob(std::vector<int> { 1, 3, paddedHeight, paddedWidth }, CV_32F);
    for (int channel = 0; channel < 3; ++channel) {
        cv::Mat plane(paddedHeight, paddedWidth, CV_32F, blob.ptr<float>(0, channel));
        padded.convertTo(plane, CV_32F, 1.0 / (255.0 * kDeviation[size_t(channel)]),
            -kMean[size_t(channel)] / kDeviation[size_t(channel)]);
    }
    cv::Mat output;
    try {
        cv::dnn::Net* net = netFor(cv::Size(paddedWidth, paddedHeight));
        if (!net)
            return {};
        net->setInput(blob);
        output = net->forward();
    } catch (const cv::Exception&) {
        return {};
    }
    if (output.dims != 4 || output.size[2] != paddedHeight || output.size[3] != paddedWidth)
        return {};
    // The output's memory is the network's, reused by its next run.
    return cv::Mat(paddedHeight, paddedWidth, CV_32F, output.ptr<float>())(
        cv::Rect(0, 0, width, height))
        .clone();
}

cv::dnn::Net* TextDetector::netFor(const cv::Size& inputSize)
{
    // OpenCV 4.6 gives this network's maps right only for the first size it runs at: after
    // another, all zeros. Each size gets a network of its own (loading one costs some 0.05 s, its
    // first run about twice a later one), and the last few are kept: a word typed, a video's
    // picture and a line changed come in a few small sizes, each read in some 10 ms.
    const auto kept = std::find_if(m_nets.begin(), m_nets.end(),
        [&](const Loaded& loaded) { return loaded.inputSize == inputSize; });
    if (kept != m_nets.end()) {
        std::rotate(m_nets.begin(), kept, kept + 1);
        return &m_nets.front().net;
    }
    const cv::dnn::Net net = readOcrNetwork(m_path);
    if (net.empty())
        return nullptr;
    m_nets.push_front({ inputSize, net }); // a handle: the network itself is not copied
    // A network's memory grows with its input (see kBandPixels): the sizes kept, all but the one
    // in use, add up to at most a quarter of a band (a band's network is loaded again, which
    // costs little beside running it).
    qint64 pixels = 0;
    for (auto loaded = m_nets.begin() + 1; loaded != m_nets.end(); ++loaded) {
        pixels += qint64(loaded->inputSize.area());
        if (pixels > kBandPixels / 4 || loaded - m_nets.begin() >= kKeptNets) {
            m_nets.erase(loaded, m_nets.end());
            break;
        }
    }
    return &m_nets.front().net;
}

std::optional<std::vector<cv::Rect>> TextDetector::find(const cv::Mat& grey, double scale)
{
    const int width = std::max(1, int(std::lround(grey.cols * scale)));
    const int height = std::max(1, int(std::lround(grey.rows * scale)));
    cv::Mat scaled;
    if (width == grey.cols && height == grey.rows)
        scaled = grey;
    else
        cv::resize(grey, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    // A tall picture is run in bands of one size, a little over each other, the map of each row
    // taken from the band where it has the most context: the network's memory grows with its
    // input (a 1440p screen whole took the reader to 783 MB).
    const int background = greyMedian(grey);
    const int paddedWidth = std::max(kMinInput, roundUp(width, kStride));
    const int bandHeight
        = std::clamp(kBandPixels / paddedWidth / kStride * kStride, kMinBandHeight, kMaxBandHeight);
    cv::Mat map;
    if (height <= bandHeight) {
        map = probabilities(scaled, background);
    } else {
        map.create(height, width, CV_32F);
        for (int done = 0; done < height;) {
            const int top = std::max(0, std::min(done - kBandOverlap / 2, height - bandHeight));
            const cv::Mat band = probabilities(scaled.rowRange(top, top + bandHeight), background);
            if (band.empty())
                return std::nullopt;
            const bool last = top + bandHeight >= height;
            const int keepTo = last ? height : top + bandHeight - kBandOverlap / 2;
            band.rowRange(done - top, keepTo - top).copyTo(map.rowRange(done, keepTo));
            done = keepTo;
        }
    }
    if (map.empty())
        return std::nullopt;
    cv::Mat text = map > kThreshold;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(text, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

    // Screens hold level text: upright boxes, their crops taken straight from the picture.
    std::vector<cv::Rect> boxes;
    const double backX = double(grey.cols) / width;
    const double backY = double(grey.rows) / height;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    for (size_t i = 0; i < contours.size() && i < kMaxCandidates; ++i) {
        const cv::Rect core = cv::boundingRect(contours[i]);
        if (std::min(core.width, core.height) < kMinSide)
            continue;
        if (cv::mean(map(core))[0] < kBoxThreshold)
            continue;
        const double grow = double(core.area()) * kUnclipRatio / (2.0 * (core.width + core.height));
        const double left = core.x - grow;
        const double top = core.y - grow;
        const double right = core.x + core.width + grow;
        const double bottom = core.y + core.height + grow;
        if (std::min(right - left, bottom - top) < kMinSide + 2)
            continue;
        const int x0 = int(std::floor(left * backX));
        const int y0 = int(std::floor(top * backY));
        const int x1 = int(std::ceil(right * backX));
        const int y1 = int(std::ceil(bottom * backY));
        const cv::Rect box = cv::Rect(x0, y0, x1 - x0, y1 - y0) & whole;
        if (!box.empty())
            boxes.push_back(box);
    }
    return boxes;
}
