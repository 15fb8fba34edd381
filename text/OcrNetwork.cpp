/*
 * Reads ONNX networks from a file or from memory after registering two custom layers with OpenCV's
 * layer factory, so "lumetra" domain nodes build ScaledHardSwishLayer and DepthwiseConvLayer.
 */
#include "text/OcrNetwork.h"

#include "text/DepthwiseConvLayer.h"
#include "text/ScaledHardSwishLayer.h"

#include <opencv2/dnn/layer.details.hpp>

#include <mutex>

// OpenCV's importer names a node of another domain than ONNX's "<domain>.<op type>".
void registerOcrLayers()
{
    static std::once_flag once;
    // call_once runs the registration only once, even when several threads read networks at the
    // same time.
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer(
            "lumetra.ScaledHardSwish", [](cv::dnn::LayerParams& params) -> cv::Ptr<cv::dnn::Layer> {
                return cv::makePtr<ScaledHardSwishLayer>(params);
            });
        cv::dnn::LayerFactory::registerLayer(
            "lumetra.DepthwiseConv", [](cv::dnn::LayerParams& params) -> cv::Ptr<cv::dnn::Layer> {
                return cv::makePtr<DepthwiseConvLayer>(params);
            });
    });
}

cv::dnn::Net readOcrNetwork(const std::string& path)
{
    // Registration must come first: the importer resolves each custom node by name while building
    // the network.
    registerOcrLayers();
    return cv::dnn::readNetFromONNX(path);
}

cv::dnn::Net readOcrNetwork(const char* model, std::size_t size)
{
    registerOcrLayers();
    return cv::dnn::readNetFromONNX(model, size);
}
