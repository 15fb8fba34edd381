#include "text/ScaledHardSwishLayer.h"

#include "text/LayerKernels.h"

ScaledHardSwishLayer::ScaledHardSwishLayer(const cv::dnn::LayerParams& params)
    : Layer(params)
    , m_scale(params.get<float>("scale", 1.0f))
    , m_shift(params.get<float>("shift", 0.0f))
{
}

bool ScaledHardSwishLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
    std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const
{
    CV_Assert(inputs.size() == 1);
    outputs.assign(1, inputs[0]);
    return true; // elementwise: the output may take the input's place
}

void ScaledHardSwishLayer::forward(
    cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays)
{
    std::vector<cv::Mat> in;
    std::vector<cv::Mat> out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    CV_Assert(in.size() == 1 && out.size() == 1 && in[0].type() == CV_32F && out[0].type() == CV_32F
        && in[0].total() == out[0].total() && in[0].isContinuous() && out[0].isContinuous());
    scaledHardSwish(in[0].ptr<float>(), out[0].ptr<float>(), in[0].total(), m_scale, m_shift);
}
