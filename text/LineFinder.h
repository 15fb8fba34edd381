#pragma once

#include "text/TextDetector.h"

#include <QByteArray>
#include <QCache>
#include <QString>

#include <opencv2/core.hpp>

#include <vector>

// Finds the lines of text in a grey picture strip by strip: the picture is cut where runs of
// blank rows (rows the same as the row above) part its ink, and a strip whose pixels were found
// before, wherever it was, keeps the boxes found then. A window switched to again, or a page
// where one line changed, is not given to the finding network whole: it costs by the pixels it
// is given, and a window of 1300 × 1040 took it some 1.4 s.
class LineFinder {
public:
    // Loads the finding network from path; false, with the cause in error, when it does not load.
    bool load(const QString& path, QString& error);

    // The boxes of the lines of text in grey (CV_8UC1), in its coordinates; scale as in
    // TextDetector::find.
    std::vector<cv::Rect> find(const cv::Mat& grey, double scale);
    // How many rows of pictures the network was given, in all.
    qint64 rowsSearched() const { return m_rowsSearched; }

    // Rows [top, bottom) of a picture that hold ink between blank rows, with up to a margin of
    // blank rows on either side, and the columns [inkLeft, inkRight) where any of them differs
    // from the blank row above (all columns where no such row is known).
    struct Strip {
        int top = 0;
        int bottom = 0;
        int inkLeft = 0;
        int inkRight = 0;
    };
    static std::vector<Strip> stripsOf(const cv::Mat& grey);

private:
    static QByteArray keyOf(const cv::Mat& grey, const Strip& strip);

    TextDetector m_detector;
    // By a strip's pixels: its boxes from its top left ink corner.
    QCache<QByteArray, std::vector<cv::Rect>> m_found { 4096 };
    qint64 m_rowsSearched = 0;
};
