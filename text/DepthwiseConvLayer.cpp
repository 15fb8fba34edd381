#include "text/DepthwiseConvLayer.h"

#include "text/LayerKernels.h"

#include <algorithm>

namespace {

int attribute(const cv::dnn::LayerParams& params, const char* name, int index)
{
    const cv::dnn::DictValue& value = params.get(name);
    CV_Assert(value.isInt() && index < value.size());
    return value.get<int>(index);
}

// Outputs of a convolution along one axis: floor((size + margins - window) / step) + 1.
int outputSize(int size, int margins, int window, int step)
{
    const int reach = size + margins - window;
    return (reach >= 0 ? reach / step : -((-reach + step - 1) / step)) + 1;
}

} // namespace

DepthwiseConvLayer::DepthwiseConvLayer(const cv::dnn::LayerParams& params)
    : Layer(params)
    , m_window(params.get<int>("window"))
    , m_stepRows(attribute(params, "step", 0))
    , m_stepColumns(attribute(params, "step", 1))
    , m_top(attribute(params, "margins", 0))
    , m_left(attribute(params, "margins", 1))
    , m_bottom(attribute(params, "margins", 2))
    , m_right(attribute(params, "margins", 3))
{
    CV_Assert(m_window > 0 && m_stepRows > 0 && m_stepColumns > 0 && m_top >= 0 && m_left >= 0
        && m_bottom >= 0 && m_right >= 0);
    CV_Assert(blobs.size() == 2 && blobs[0].type() == CV_32F && blobs[1].type() == CV_32F);
    const cv::Mat& weights = blobs[0];
    CV_Assert(weights.dims == 4 && weights.size[1] == 1 && weights.size[2] == m_window
        && weights.size[3] == m_window && int(blobs[1].total()) == weights.size[0]);
}

bool DepthwiseConvLayer::getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int,
    std::vector<cv::dnn::MatShape>& outputs, std::vector<cv::dnn::MatShape>&) const
{
    CV_Assert(inputs.size() == 1 && inputs[0].size() == 4 && inputs[0][0] == 1
        && inputs[0][1] == blobs[0].size[0]);
    // The importer asks before a free height or width is known (0), and the layers after this
    // one must agree with OpenCV's own convolutions on the sizes that gives: the same formula,
    // rounding down, unchecked here (forward checks the sizes it runs at).
    cv::dnn::MatShape shape = inputs[0];
    shape[2] = outputSize(shape[2], m_top + m_bottom, m_window, m_stepRows);
    shape[3] = outputSize(shape[3], m_left + m_right, m_window, m_stepColumns);
    outputs.assign(1, shape);
    return false;
}

void DepthwiseConvLayer::forward(
    cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs, cv::OutputArrayOfArrays)
{
    std::vector<cv::Mat> in;
    std::vector<cv::Mat> out;
    inputs.getMatVector(in);
    outputs.getMatVector(out);
    CV_Assert(in.size() == 1 && out.size() == 1 && in[0].type() == CV_32F && out[0].type() == CV_32F
        && in[0].isContinuous() && out[0].isContinuous());
    const cv::Mat& x = in[0];
    cv::Mat& y = out[0];
    const int channels = x.size[1];
    const int height = x.size[2];
    const int width = x.size[3];
    const int outHeight = y.size[2];
    const int outWidth = y.size[3];
    CV_Assert(x.dims == 4 && y.dims == 4 && x.size[0] == 1 && y.size[0] == 1
        && channels == blobs[0].size[0] && y.size[1] == channels
        && outHeight == outputSize(height, m_top + m_bottom, m_window, m_stepRows)
        && outWidth == outputSize(width, m_left + m_right, m_window, m_stepColumns)
        && outWidth > 0);
    const float* weights = blobs[0].ptr<float>();
    const float* bias = blobs[1].ptr<float>();
    // One input row at a time with its zeros to the left and right, so that every tap of a row
    // is one loop over the whole output row with no bounds to check.
    const int paddedWidth
        = std::max(width + m_left + m_right, (outWidth - 1) * m_stepColumns + m_window);
    std::vector<float> padded(size_t(paddedWidth), 0.0f);
    for (int c = 0; c < channels; ++c) {
        const float* plane = x.ptr<float>() + size_t(c) * size_t(height) * size_t(width);
        float* outPlane = y.ptr<float>() + size_t(c) * size_t(outHeight) * size_t(outWidth);
        const float* kernel = weights + size_t(c) * size_t(m_window) * size_t(m_window);
        for (int oy = 0; oy < outHeight; ++oy) {
            float* row = outPlane + size_t(oy) * size_t(outWidth);
            std::fill(row, row + outWidth, bias[c]);
            for (int ky = 0; ky < m_window; ++ky) {
                const int iy = oy * m_stepRows - m_top + ky;
                if (iy < 0 || iy >= height)
                    continue; // a row of zeros adds nothing
                const float* source = plane + size_t(iy) * size_t(width);
                std::copy(source, source + width, padded.begin() + m_left);
                for (int kx = 0; kx < m_window; ++kx)
                    addWeightedRow(row, padded.data() + kx, kernel[ky * m_window + kx], outWidth,
                        m_stepColumns);
            }
        }
    }
}
