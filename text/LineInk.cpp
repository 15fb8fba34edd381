#include "text/LineInk.h"

#include "text/GreyMedian.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Ink is what stands out from the background by at least this part of the strongest contrast
// (1/kInkOfContrast): at half, the thin strokes of 'i', '1' and '.' of 13 px text, blurred on
// their way to the network's height, went missing and split words and numbers.
constexpr int kInkOfContrast = 4;
// Below this contrast (grey levels) a line is taken as blank: noise, not ink.
constexpr int kMinContrast = 24;

} // namespace

LineInk::LineInk(const cv::Mat& line)
    : m_ink(line.rows, line.cols, CV_8U, cv::Scalar(0))
    , m_columnInk(size_t(line.cols), 0)
{
    const int background = greyMedian(line);
    int contrast = 0;
    for (int y = 0; y < line.rows; ++y) {
        const uchar* row = line.ptr<uchar>(y);
        for (int x = 0; x < line.cols; ++x)
            contrast = std::max(contrast, std::abs(int(row[x]) - background));
    }
    if (contrast < kMinContrast)
        return;
    const int threshold = std::max(1, contrast / kInkOfContrast);
    int top = line.rows, bottom = -1;
    for (int y = 0; y < line.rows; ++y) {
        const uchar* row = line.ptr<uchar>(y);
        uchar* ink = m_ink.ptr<uchar>(y);
        for (int x = 0; x < line.cols; ++x) {
            if (std::abs(int(row[x]) - background) >= threshold) {
                ink[x] = 1;
                ++m_columnInk[size_t(x)];
                top = std::min(top, y);
                bottom = y;
            }
        }
    }
    if (bottom < 0)
        return;
    m_inkHeight = bottom - top + 1;
    const auto firstInk
        = std::find_if(m_columnInk.begin(), m_columnInk.end(), [](int n) { return n > 0; });
    const auto lastInk
        = std::find_if(m_columnInk.rbegin(), m_columnInk.rend(), [](int n) { return n > 0; });
    const int first = int(firstInk - m_columnInk.begin());
    const int last = line.cols - int(lastInk - m_columnInk.rbegin()); // exclusive
    m_firstInkColumn = first;
    m_endInkColumn = last;
    for (int x = first; x < last;) {
        if (m_columnInk[size_t(x)] > 0) {
            ++x;
            continue;
        }
        Gap gap { x, x };
        while (x < last && m_columnInk[size_t(x)] == 0)
            ++x;
        gap.last = x;
        m_gaps.push_back(gap);
    }
}

int LineInk::inkHeight() const { return m_inkHeight; }

int LineInk::firstInkColumn() const { return m_firstInkColumn; }

int LineInk::endInkColumn() const { return m_endInkColumn; }

const std::vector<LineInk::Gap>& LineInk::gaps() const { return m_gaps; }

cv::Rect LineInk::inkBox(int first, int last) const
{
    first = std::clamp(first, 0, m_ink.cols);
    last = std::clamp(last, first, m_ink.cols);
    int left = last, right = first - 1;
    for (int x = first; x < last; ++x) {
        if (m_columnInk[size_t(x)] > 0) {
            left = std::min(left, x);
            right = x;
        }
    }
    if (right < left)
        return {};
    int top = -1, bottom = -1;
    for (int y = 0; y < m_ink.rows; ++y) {
        const uchar* ink = m_ink.ptr<uchar>(y);
        if (std::any_of(ink + left, ink + right + 1, [](uchar v) { return v != 0; })) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}
