#pragma once

#include <opencv2/core.hpp>

#include <vector>

// Where the ink of a line of text is: the picture of one line (CV_8UC1), its background taken as
// its median and ink where a pixel stands out from it by a part of the line's strongest contrast
// (so that the faintest edges of letters count as background and the blank between words keeps
// its width).
class LineInk {
public:
    // A run of columns without ink, first to last exclusive.
    struct Gap {
        int first = 0;
        int last = 0;
        int width() const { return last - first; }
    };

    explicit LineInk(const cv::Mat& line);

    // Rows from the top of the highest ink to the bottom of the lowest; 0 without ink.
    int inkHeight() const;
    // The columns from the first ink to the last (exclusive); first == last without ink.
    int firstInkColumn() const;
    int endInkColumn() const;
    // The runs of blank columns between the first ink and the last, left to right.
    const std::vector<Gap>& gaps() const;
    // The box of the ink in columns first to last (exclusive); empty without ink.
    cv::Rect inkBox(int first, int last) const;

private:
    cv::Mat m_ink; // 1 where ink
    std::vector<int> m_columnInk; // ink pixels by column
    std::vector<Gap> m_gaps;
    int m_inkHeight = 0;
    int m_firstInkColumn = 0;
    int m_endInkColumn = 0;
};
