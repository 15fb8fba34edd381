#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>

// The median of a grey picture (CV_8UC1): its background where text covers less than half of it.
inline int greyMedian(const cv::Mat& grey)
{
    std::array<int, 256> counts {};
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* row = grey.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            ++counts[row[x]];
    }
    const long half = long(grey.total()) / 2;
    long seen = 0;
    for (int value = 0; value < 256; ++value) {
        seen += counts[std::size_t(value)];
        if (seen > half)
            return value;
    }
    return 255;
}
