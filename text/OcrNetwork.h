#pragma once

#include <opencv2/dnn/dnn.hpp>

#include <cstddef>
#include <string>

// Reading the text reader's networks: OpenCV's dnn module, with the layers of lumetra's own that
// the build's rewrite of the networks uses (ScaledHardSwish, DepthwiseConv in the "lumetra"
// domain) known to it first. Every network the reader runs is read through these. Both throw
// cv::Exception as OpenCV's readers do.
cv::dnn::Net readOcrNetwork(const std::string& path);
cv::dnn::Net readOcrNetwork(const char* model, std::size_t size);

// Makes those layers known to OpenCV's layer factory (once; the readers above do it first), for a
// network built layer by layer.
void registerOcrLayers();
