#pragma once

#include <opencv2/dnn/dnn.hpp>

#include <vector>

// A depthwise convolution of a square kernel larger than 3 x 3 (PP-LCNetV3's 5 x 5), zero padded,
// with its bias. OpenCV 4.6 vectorises its depthwise 3 x 3 only and runs a 5 x 5 on a scalar path,
// some 25 times slower: these were half of the recognition network's time. Weights [C,1,k,k] and
// bias [C] are the layer's blobs; attributes window (k), step ([rows, columns]) and margins (the
// zeros added [top, left, bottom, right]). Input and output [1,C,H,W].
class DepthwiseConvLayer : public cv::dnn::Layer {
public:
    explicit DepthwiseConvLayer(const cv::dnn::LayerParams& params);

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
        std::vector<cv::dnn::MatShape>& outputs,
        std::vector<cv::dnn::MatShape>& internals) const override;
    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
        cv::OutputArrayOfArrays internals) override;

private:
    int m_window;
    int m_stepRows;
    int m_stepColumns;
    int m_top;
    int m_left;
    int m_bottom;
    int m_right;
};
