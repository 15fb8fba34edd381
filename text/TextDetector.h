#pragma once

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <deque>
#include <optional>
#include <string>
#include <vector>

// Finds the lines of text in a grey picture with PP-OCR's detection network (a probability map
// of text, DB post-processing of our own: OpenCV's TextDetectionModel_DB reads this network's
// output wrongly).
class TextDetector {
public:
    // Loads the network from path; false, with the cause in error, when it does not load.
    bool load(const QString& path, QString& error);

    // The boxes of the lines of text in grey (CV_8UC1), in its coordinates, the network run on
    // the picture scaled by scale (at most 1) and brought to multiples of 32 with its background;
    // none when the network fails.
    std::optional<std::vector<cv::Rect>> find(const cv::Mat& grey, double scale);

private:
    // The probability of text at each pixel of scaled, padded with background to the network's
    // multiples; empty when the network fails.
    cv::Mat probabilities(const cv::Mat& scaled, int background);

    // The network loaded for an input size: OpenCV 4.6 runs it right at the first size only.
    cv::dnn::Net* netFor(const cv::Size& inputSize);

    struct Loaded {
        cv::Size inputSize;
        cv::dnn::Net net;
    };
    std::string m_path;
    std::deque<Loaded> m_nets; // the last used first
};
