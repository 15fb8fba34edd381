#include "text/LineFinder.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace {

// A run of at least this many blank rows parts two strips: a blank row is also found within a
// line, between the stems of its tallest letters, but seldom two in a row below each other.
constexpr int kMinGap = 3;
// Blank rows a strip keeps on either side (at most half the gap to the next), as context for the
// network: a line's box reaches some 8 px beyond its letters at 18 px.
constexpr int kMargin = 16;

bool sameRow(const cv::Mat& grey, int a, int b)
{
    return std::memcmp(grey.ptr(a), grey.ptr(b), size_t(grey.cols)) == 0;
}

} // namespace

bool LineFinder::load(const QString& path, QString& error) { return m_detector.load(path, error); }

std::vector<LineFinder::Strip> LineFinder::stripsOf(const cv::Mat& grey)
{
    // The runs of rows with ink, each to its last row that differs from the row above.
    std::vector<Strip> strips;
    int blankRun = 0;
    for (int y = 0; y < grey.rows; ++y) {
        // The top row is blank when the row below repeats it.
        const bool blank = y > 0 ? sameRow(grey, y, y - 1) : grey.rows > 1 && sameRow(grey, 0, 1);
        if (blank) {
            ++blankRun;
            continue;
        }
        if (strips.empty() || blankRun >= kMinGap)
            strips.push_back({ y, y + 1, 0, grey.cols });
        else
            strips.back().bottom = y + 1;
        blankRun = 0;
    }
    // The columns where a strip differs from the blank row above it.
    for (Strip& strip : strips) {
        if (strip.top == 0)
            continue;
        const uchar* blankRow = grey.ptr(strip.top - 1);
        int left = grey.cols;
        int right = 0;
        for (int y = strip.top; y < strip.bottom; ++y) {
            const uchar* row = grey.ptr(y);
            int x = 0;
            while (x < left && row[x] == blankRow[x])
                ++x;
            left = std::min(left, x);
            int end = grey.cols;
            while (end > right && row[end - 1] == blankRow[end - 1])
                --end;
            right = std::max(right, end);
        }
        strip.inkLeft = std::min(left, right);
        strip.inkRight = right;
    }
    return strips;
}

QByteArray LineFinder::keyOf(const cv::Mat& grey, const Strip& strip)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const int width = strip.inkRight - strip.inkLeft;
    const qint32 size[2] = { width, strip.bottom - strip.top };
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(size), sizeof size));
    for (int y = strip.top; y < strip.bottom; ++y)
        hash.addData(QByteArrayView(grey.ptr<char>(y) + strip.inkLeft, width));
    return hash.result();
}

std::vector<cv::Rect> LineFinder::find(const cv::Mat& grey, double scale)
{
    const std::vector<Strip> strips = stripsOf(grey);
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    std::vector<cv::Rect> boxes;
    // The strips not found before, with their margins: rows [from, to) of grey, and where they
    // begin in the picture the network is given.
    struct Unknown {
        size_t strip;
        QByteArray key;
        int from;
        int to;
        int at;
    };
    std::vector<Unknown> unknown;
    int rows = 0;
    for (size_t i = 0; i < strips.size(); ++i) {
        const Strip& strip = strips[i];
        QByteArray key = keyOf(grey, strip);
        if (const std::vector<cv::Rect>* known = m_found.object(key)) {
            for (const cv::Rect& box : *known) {
                const cv::Rect placed = (box + cv::Point(strip.inkLeft, strip.top)) & whole;
                if (!placed.empty())
                    boxes.push_back(placed);
            }
            continue;
        }
        // Half the gap to a neighbour, all of it to an edge.
        const int above = i == 0 ? strip.top : (strip.top - strips[i - 1].bottom + 1) / 2;
        const int below = i + 1 == strips.size() ? grey.rows - strip.bottom
                                                 : (strips[i + 1].top - strip.bottom) / 2;
        const int from = strip.top - std::min(kMargin, above);
        const int to = strip.bottom + std::min(kMargin, below);
        unknown.push_back({ i, std::move(key), from, to, rows });
        rows += to - from;
    }
    if (unknown.empty())
        return boxes;

    // The strips not known, one under the other; grey itself when that is all of it.
    cv::Mat picture;
    if (rows == grey.rows) {
        picture = grey;
    } else {
        picture.create(rows, grey.cols, CV_8UC1);
        for (const Unknown& part : unknown)
            grey.rowRange(part.from, part.to)
                .copyTo(picture.rowRange(part.at, part.at + part.to - part.from));
    }
    m_rowsSearched += rows;
    const std::optional<std::vector<cv::Rect>> inPicture = m_detector.find(picture, scale);
    // A failed run finds nothing, and leaves the strips unknown.
    if (!inPicture)
        return boxes;
    std::vector<std::vector<cv::Rect>> found(unknown.size());
    for (const cv::Rect& box : *inPicture) {
        const int middle = box.y + box.height / 2;
        const auto part = std::upper_bound(unknown.begin(), unknown.end(), middle,
                              [](int y, const Unknown& u) { return y < u.at; })
            - 1;
        const Strip& strip = strips[part->strip];
        const cv::Rect placed = box + cv::Point(0, part->from - part->at);
        const cv::Rect clipped = placed & whole;
        if (!clipped.empty())
            boxes.push_back(clipped);
        found[size_t(part - unknown.begin())].push_back(
            placed - cv::Point(strip.inkLeft, strip.top));
    }
    for (size_t i = 0; i < unknown.size(); ++i)
        m_found.insert(unknown[i].key, new std::vector<cv::Rect>(std::move(found[i])));
    return boxes;
}
