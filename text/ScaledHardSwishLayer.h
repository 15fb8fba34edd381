#pragma once

#include <opencv2/dnn/dnn.hpp>

#include <vector>

// y = scale * x * Clip(x + 3, 0, 6) / 6 + shift, elementwise: PP-LCNetV3's HardSwish and the
// learnable scale and shift after it, as one pass. OpenCV 4.6 ran the exported form
// (Add, Clip, Mul, Div, Mul, Add) as four passes over the tensor, a third of the recognition
// network's time, and its own HardSwish unvectorised. Attributes: scale, shift (floats).
class ScaledHardSwishLayer : public cv::dnn::Layer {
public:
    explicit ScaledHardSwishLayer(const cv::dnn::LayerParams& params);

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int requiredOutputs,
        std::vector<cv::dnn::MatShape>& outputs,
        std::vector<cv::dnn::MatShape>& internals) const override;
    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
        cv::OutputArrayOfArrays internals) override;

private:
    float m_scale;
    float m_shift;
};
